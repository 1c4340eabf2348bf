#pragma once

namespace agendum {

// Raw mode on the terminal for the life of the object: no echo, no line buffering, and no
// signal keys (Ctrl-C is the key 3). The destructor puts back the saved termios, which a stop
// or an abrupt end on a signal puts back too. Does nothing when standard input is not a terminal.
class TerminalMode {
public:
    TerminalMode();
    ~TerminalMode();
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;

    bool inputIsTerminal() const { return inputIsTerminal_; }
    bool outputIsTerminal() const { return outputIsTerminal_; }

private:
    bool inputIsTerminal_ = false;
    bool outputIsTerminal_ = false;
    bool saved_ = false;
    alignas(8) unsigned char savedTermios_[128]{};
};

}  // namespace agendum
