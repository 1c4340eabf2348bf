/*
 * Drains or awaits keys by looping on pollKey's empty result.
 */
#include "platform/keyboard/keyboard.h"

namespace agendum {

void flushKeyboard(Keyboard& keyboard) {
    while (!keyboard.pollKey(false).empty()) {
    }
}

std::string waitForKey(Keyboard& keyboard) {
    // Starts empty so the loop polls at least once.
    std::string key;
    while (key.empty()) key = keyboard.pollKey(true);
    return key;
}

}  // namespace agendum
