#pragma once

namespace agendum {

// Raw mode on the terminal for the life of the object: no echo, no line buffering, Ctrl-C
// still raising SIGINT and the other signal keys disabled. The destructor puts back the
// saved termios. Does nothing when standard input is not a terminal.
// Also installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE; they only record the signal.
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

// A descriptor that becomes readable once a signal has arrived: waits poll it beside their own.
int signalWakeFd();
// 0, or the first signal that arrived.
int pendingSignal();
// Empties the wake-up descriptor of the bytes that signals left in it.
void drainSignalWake();
// BreakRequested for SIGINT, SignalReceived for SIGTERM and SIGHUP, ProgramEnd for SIGPIPE;
// nothing when none arrived.
void throwIfSignalled();
// Ends the process by that signal, with its default action (after the terminal is put back).
[[noreturn]] void endBySignal(int signalNumber);

}  // namespace agendum
