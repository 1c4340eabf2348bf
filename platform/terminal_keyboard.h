#pragma once
#include <string>

#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/terminal_console.h"
#include "platform/terminal_mode.h"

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
    TerminalMode& mode_;
    TerminalConsole& console_;
    KeyDecoder decoder_;
};

}  // namespace agendum
