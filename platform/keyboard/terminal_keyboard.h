#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "platform/console/console.h"
#include "platform/keyboard/key_decoder.h"
#include "platform/keyboard/keyboard.h"
#include "platform/terminal/cursor_query.h"
#include "platform/terminal/terminal_mode.h"

namespace agendum {

// Keys from standard input: a terminal in raw mode, or a script (lines may end in LF, a flush
// finds nothing waiting, and the end of the input ends the program). Waits block, and a signal
// ends them, after the console's output has been flushed.
class TerminalKeyboard : public Keyboard {
public:
    // start gives the keys typed before it and whether the cursor answer may still come.
    // On a terminal it is the keyboard watch of the pauses (the tune's, the lock's) while it lives:
    // they keep what is typed as keys, and a Ctrl-C typed in them is a break.
    TerminalKeyboard(TerminalMode& mode, Console& console, const CursorStart& start);
    ~TerminalKeyboard() override;
    TerminalKeyboard(const TerminalKeyboard&) = delete;
    TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;
    std::string pollKey(bool wait) override;
    bool interactive() const override;
    void setLineEditing(bool editing) override { lineEditing_ = editing; }

private:
    // Reads what standard input holds into the decoder; notes its end. Returns the bytes read.
    std::string_view readInput();
    // The same in a pause, where a Ctrl-C among the bytes is a break; false once the input ended.
    bool readDuringPause();
    // The next whole key, with refused characters rung out; pauseSeen completes a lone ESC.
    std::optional<std::string> takeKey(bool pauseSeen);

    TerminalMode& mode_;
    Console& console_;
    // Until when the answer to the start's cursor question, which came too late for it (a slow
    // link), may still arrive among the keys.
    std::optional<std::chrono::steady_clock::time_point> lateAnswerUntil_;
    KeyDecoder decoder_;
    char buffer_[256];
    bool inputEnded_ = false;
    // The last key was CR, so a script's LF right after it is the same Enter.
    bool lastWasReturn_ = false;
    // A SIGINT from outside breaks off a line being edited; at the other waits it ends the run.
    bool lineEditing_ = false;
};

}  // namespace agendum
