#pragma once
#include <termios.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace agendum {

// The program's signal handlers, for the life of the object: SIGINT, SIGTERM, SIGHUP and SIGPIPE
// only record the signal and wake the waits. A signal that whoever started the program ignores
// stays ignored (SIGPIPE excepted). A second SIGTERM or SIGHUP before the run has stopped ends it
// at once, and an exception nobody catches ends it too, both after the terminal is put back.
// SIGTSTP puts the terminal back and stops; SIGCONT takes it again as the program had it. Once
// there is a terminal to put back (setTerminalModes, or bytes for setTerminalBytes), every other
// signal whose default action ends the program (SIGQUIT, SIGUSR1, SIGALRM, the faults...) puts it
// back and then ends the program by that signal, unless somebody else handles it.
class SignalHandlers {
public:
    SignalHandlers();
    ~SignalHandlers();
    SignalHandlers(const SignalHandlers&) = delete;
    SignalHandlers& operator=(const SignalHandlers&) = delete;
};

// The terminal settings a stop or an abrupt end puts back (original) and going on after a stop
// takes again (raw); nullptr forgets them.
void setTerminalModes(const termios* original, const termios* raw);
// Bytes written to standard output as the program leaves the terminal (on a stop or an abrupt
// end) and as it takes it again after a stop; at most 32 each, empty for none.
void setTerminalBytes(std::string_view leave, std::string_view take);

// Waits until fd is readable or has ended (fd below 0: none) or the deadline passes (none: no
// deadline); true when fd is. Blocks in poll() beside the signal wake-up, and a signal that has
// arrived throws as throwIfSignalled does.
// interruptBreaks tells what a SIGINT is there, as in throwIfSignalled. With continuesSeen, the
// wait also ends (false) once continuesSoFar() is no longer that number.
bool waitReadable(int fd, std::optional<std::chrono::steady_clock::time_point> deadline, bool interruptBreaks = true,
                  std::optional<int> continuesSeen = std::nullopt);

// Opens the terminal on standard output a second time, non-blocking, so that a write that would
// wait goes through the signal-aware wait below and the handlers never block on a stalled
// terminal; false closes it again. Without a terminal there, or when it cannot be opened, the
// output stays standard output as it is.
void useOwnTerminalOutput(bool use);
// Writes all of bytes to the program's output. Where the output takes nothing (a terminal nobody
// reads) it waits beside the signal wake-up: a SIGTERM or SIGHUP that has arrived throws
// SignalReceived, or with mayThrow false (at the end, in a destructor) drops the rest. Stops
// early when the output takes nothing more (a terminal that has gone away).
void writeOutput(std::string_view bytes, bool mayThrow = true);
// True once a SIGTERM or SIGHUP has arrived.
bool endRequested();

// What a wait that is no key wait watches beside the clock: the keyboard, which keeps what is
// typed meanwhile as keys and throws BreakRequested on a Ctrl-C.
struct PauseWatch {
    virtual ~PauseWatch() = default;
    // The descriptor to watch, below 0 for none.
    virtual int pauseDescriptor() const = 0;
    // Reads what the descriptor holds now; false once it has ended.
    virtual bool readDuringPause() = 0;
};

// A wait that is no key wait (between the notes of the tune, for a lock) until the deadline; what
// watch reads meanwhile goes to it (nullptr: nothing is watched). A signal ends the wait as in
// waitReadable.
void pauseUntil(std::chrono::steady_clock::time_point deadline, PauseWatch* watch);

// How many times the program has gone on after a stop; each one also wakes the waits.
int continuesSoFar();
// True when writeOutput has written to the terminal since the last time the program went on.
bool writtenSinceContinue();

// 0, or the first signal that arrived.
int pendingSignal();
// BreakRequested for SIGINT, SignalReceived for SIGTERM and SIGHUP, ProgramEnd for SIGPIPE;
// nothing when none arrived. A break is taken once, so the report after it can still wait. With
// interruptBreaks false (a single-key wait, where a SIGINT from outside is no key typed) a SIGINT
// is SignalReceived too: the run ends as on SIGTERM.
void throwIfSignalled(bool interruptBreaks = true);
// Ends the process by that signal, with its default action (after the terminal is put back).
[[noreturn]] void endBySignal(int signalNumber);

}  // namespace agendum
