#pragma once
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/system_services.h"
#include "platform/tone.h"

namespace agendum {

// The machine the program runs on: the terminal's or the memory one of the tests.
struct Platform {
    Console& console;
    Keyboard& keyboard;
    Tone& tone;
    SystemServices& system;
};

}  // namespace agendum
