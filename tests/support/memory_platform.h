#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/console/memory_console.h"
#include "platform/files/memory_system.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "platform/platform.h"
#include "platform/sound/recording_tone.h"

namespace agendum {

// The whole machine in memory, for tests that run a pass or the program in-process.
struct MemoryPlatform {
    MemoryPlatform() = default;
    // The console starts with its cursor on cursorRow in attribute; keys are what will be typed.
    explicit MemoryPlatform(int cursorRow, unsigned char attribute = 7, std::vector<std::string> keys = {})
        : console(cursorRow, attribute), keyboard(std::move(keys)) {}
    // The parts are referred to by io.
    MemoryPlatform(const MemoryPlatform&) = delete;
    MemoryPlatform& operator=(const MemoryPlatform&) = delete;

    MemoryConsole console;
    ScriptedKeyboard keyboard;
    RecordingTone tone;
    MemorySystem system;
    Platform io{console, keyboard, tone, system};
};

}  // namespace agendum
