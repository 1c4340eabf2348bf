#pragma once
#include "platform/memory_console.h"
#include "platform/memory_system.h"
#include "platform/platform.h"
#include "platform/recording_tone.h"
#include "platform/scripted_keyboard.h"

namespace agendum {

// The whole machine in memory, for tests that run a pass or the program in-process.
struct MemoryPlatform {
    MemoryConsole console;
    ScriptedKeyboard keyboard;
    RecordingTone tone;
    MemorySystem system;
    Platform io{console, keyboard, tone, system};
};

}  // namespace agendum
