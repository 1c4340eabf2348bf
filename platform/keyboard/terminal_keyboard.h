#pragma once
#include <optional>
#include <string>

#include "platform/keyboard/key_decoder.h"
#include "platform/keyboard/keyboard.h"
#include "platform/console/terminal_console.h"
#include "platform/terminal/terminal_mode.h"

namespace agendum {

// Keys from standard input: a terminal in raw mode, or a script (lines may end in LF, a flush
// finds nothing waiting, and the end of the input ends the program). Waits block in poll(),
// beside signalWakeFd(), after the console's output has been flushed.
class TerminalKeyboard : public Keyboard {
public:
    TerminalKeyboard(TerminalMode& mode, TerminalConsole& console);
    std::string pollKey(bool wait) override;
    bool interactive() const override;

private:
    // Reads what standard input holds into the decoder; notes its end.
    void readInput();
    // The next whole key, with refused characters rung out; pauseSeen completes a lone ESC.
    std::optional<std::string> takeKey(bool pauseSeen);

    TerminalMode& mode_;
    TerminalConsole& console_;
    KeyDecoder decoder_;
    bool inputEnded_ = false;
    // The last key was CR, so a script's LF right after it is the same Enter.
    bool lastWasReturn_ = false;
};

}  // namespace agendum
