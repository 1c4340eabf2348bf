#pragma once
#include "platform/console/console.h"
#include "platform/keyboard/keyboard.h"
#include "platform/files/system_services.h"
#include "platform/sound/tone.h"

namespace agendum {

// The machine the program runs on: the terminal's or the memory one of the tests.
struct Platform {
    Console& console;
    Keyboard& keyboard;
    Tone& tone;
    SystemServices& system;
};

}  // namespace agendum
