#pragma once
#include "platform/console/memory_console.h"
#include "platform/files/memory_system.h"
#include "platform/platform.h"
#include "platform/sound/recording_tone.h"
#include "platform/keyboard/scripted_keyboard.h"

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
