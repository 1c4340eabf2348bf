/*
 * Two first-in, first-out queues feed pollKey: typeAhead fills one; the constructor, type and key
 * fill the other.
 */
#include "platform/keyboard/scripted_keyboard.h"

#include <utility>

namespace agendum {

ScriptedKeyboard::ScriptedKeyboard(std::vector<std::string> keys) {
    for (std::string& key : keys) keys_.push_back(std::move(key));
}

// Splits "ab\r" into three keys, so a two-character key (NUL and scan code) must go through key
// instead.
void ScriptedKeyboard::type(std::string_view text) {
    for (char character : text) keys_.emplace_back(1, character);
}

void ScriptedKeyboard::key(std::string key) { keys_.push_back(std::move(key)); }

void ScriptedKeyboard::typeAhead(std::string key) { typedAhead_.push_back(std::move(key)); }

std::string ScriptedKeyboard::pollKey(bool wait) {
    // Keys typed ahead are what a flush finds; a wait takes them first, then the script.
    std::deque<std::string>* source = nullptr;
    if (!typedAhead_.empty()) {
        source = &typedAhead_;
    } else if (wait) {
        // Checked first because front and pop_front on an empty deque are undefined.
        if (keys_.empty()) throw ScriptExhausted{};
        source = &keys_;
    } else {
        return "";
    }
    // Moved out before pop_front destroys the element.
    std::string key = std::move(source->front());
    source->pop_front();
    return key;
}

}  // namespace agendum
