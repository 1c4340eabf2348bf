#pragma once
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard/keyboard.h"

namespace agendum {

// Keys for tests. Keys given as typeAhead are "waiting" for a flush; the script is taken only
// by waits. A wait with no key left throws, so a test that expects more input fails loudly.
class ScriptedKeyboard : public Keyboard {
public:
    ScriptedKeyboard() = default;
    explicit ScriptedKeyboard(std::vector<std::string> keys);
    // Each character of text as one key ("\r" for Enter).
    void type(std::string_view text);
    void key(std::string key);
    void typeAhead(std::string key);
    std::string pollKey(bool wait) override;
    bool interactive() const override { return interactive_; }
    void setInteractive(bool interactive) { interactive_ = interactive; }
    bool exhausted() const { return keys_.empty() && typedAhead_.empty(); }

private:
    std::deque<std::string> typedAhead_;
    std::deque<std::string> keys_;
    bool interactive_ = true;
};

// Thrown when a wait finds the script empty.
struct ScriptExhausted {};

}  // namespace agendum
