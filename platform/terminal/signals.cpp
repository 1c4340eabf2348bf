#include "platform/terminal/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <thread>

#include "platform/run_error.h"

namespace agendum {

namespace {

// The values the handlers set: the signal that arrived, 0 when none; the continues after a stop,
// and how many of writeOutput's writes had been made at the last one.
volatile std::sig_atomic_t arrivedSignal = 0;
volatile std::sig_atomic_t continues = 0;
volatile std::sig_atomic_t outputWrites = 0;
volatile std::sig_atomic_t outputWritesAtContinue = 0;

// The self-pipe that wakes the waits, and what the handlers put back and take again of the
// terminal; written only with its valid flag down.
int wakePipe[2] = {-1, -1};
// The program's own non-blocking opening of its terminal, -1 for none (standard output then).
volatile std::sig_atomic_t outputFd = -1;
termios originalTermios{}, rawTermios{};
volatile std::sig_atomic_t termiosValid = 0;
struct TerminalBytes {
    char bytes[32];
    std::size_t size;
};
TerminalBytes leaveBytes{}, takeBytes{};
volatile std::sig_atomic_t bytesValid = 0;

// SIGPIPE tells that nobody reads the output any more; caught, not ignored, so that the run ends.
constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGCONT};
constexpr int handledCount = sizeof handledSignals / sizeof handledSignals[0];
struct sigaction previousActions[handledCount];

// The other signals whose default action ends the program (the faults among them): each puts the
// terminal back first and then ends the program by that signal. One somebody else handles (a
// sanitizer's fault report) or ignores is left as it is.
constexpr int endingByDefault[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
                                   SIGPWR,  SIGSYS,  SIGTRAP, SIGSTKFLT, SIGILL,    SIGABRT, SIGBUS,  SIGFPE,  SIGSEGV};
constexpr int endingByDefaultCount = sizeof endingByDefault / sizeof endingByDefault[0];
// Those, then the real-time signals, whose default action ends the program too.
constexpr int mostOtherSignals = endingByDefaultCount + 33;
struct OtherSignal {
    int number;
    struct sigaction previous;
};
OtherSignal otherSignals[mostOtherSignals];
int otherCount = 0;
bool handlersInstalled = false;
int handlerUsers = 0;

bool ending(int signalNumber) { return signalNumber == SIGTERM || signalNumber == SIGHUP; }

void ensureWakePipe() {
    if (wakePipe[0] >= 0) return;
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
}

void drainSignalWake() {
    if (wakePipe[0] < 0) return;
    char buffer[64];
    while (read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

// A terminal that takes nothing (nobody reads it) gets nothing more from a handler.
void writeBytes(const TerminalBytes& bytes) {
    const int fd = outputFd >= 0 ? outputFd : STDOUT_FILENO;
    for (std::size_t at = 0; at < bytes.size;) {
        const ssize_t written = write(fd, bytes.bytes + at, bytes.size - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        at += static_cast<std::size_t>(written);
    }
}

// Ends the poll of every wait; async-signal-safe.
void wakeTheWaits() {
    if (wakePipe[1] < 0) return;
    const char byte = 1;
    ssize_t written = write(wakePipe[1], &byte, 1);
    (void)written;  // a full pipe is already readable
}

// Puts the terminal back as it was before the start; async-signal-safe.
void leaveTerminal() {
    if (bytesValid) writeBytes(leaveBytes);
    if (termiosValid) tcsetattr(STDIN_FILENO, TCSANOW, &originalTermios);
}

// Takes the terminal again as the program had it; async-signal-safe.
void takeTerminal() {
    if (termiosValid) tcsetattr(STDIN_FILENO, TCSANOW, &rawTermios);
    if (bytesValid) writeBytes(takeBytes);
}

// Gives the signal its default action and sends it again; async-signal-safe.
[[noreturn]] void resendWithDefaultAction(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber);
}

// Stops the process with the terminal put back; returns once it goes on.
void stopHere() {
    leaveTerminal();
    // SIGSTOP, not SIGTSTP again: the kernel drops a default-action SIGTSTP for a process group
    // that has no parent in its session, and the program would go on with a cooked terminal.
    raise(SIGSTOP);
}

extern "C" void onSignal(int signalNumber) {
    const int savedErrno = errno;
    if (signalNumber == SIGTSTP || signalNumber == SIGCONT) {
        // SIGCONT comes after every stop, this one's or a SIGSTOP's from outside.
        if (signalNumber == SIGTSTP) {
            stopHere();
        } else {
            takeTerminal();
            outputWritesAtContinue = outputWrites;
            continues = continues + 1;
            wakeTheWaits();
        }
        errno = savedErrno;
        return;
    }
    const int already = arrivedSignal;
    if (ending(already) && ending(signalNumber)) {
        // The run did not stop after the first request: put the terminal back and end now.
        leaveTerminal();
        resendWithDefaultAction(signalNumber);
    }
    // A termination request outranks a pending break; a break never hides one.
    if (already == 0 || ending(signalNumber)) arrivedSignal = signalNumber;
    wakeTheWaits();
    errno = savedErrno;
}

extern "C" void onEndingSignal(int signalNumber) {
    leaveTerminal();
    resendWithDefaultAction(signalNumber);
}

// Sets action for signalNumber and keeps what it had in previous; false, with the previous
// action put back, where keep says that one stays. Called with every signal held off, before
// the program starts a thread of its own (the tune's), so that a signal arriving meanwhile finds
// the action that stays: an ignored one is dropped as it is put back, another waits for its own
// handler.
template <typename Keep>
bool replaceAction(int signalNumber, const struct sigaction& action, struct sigaction& previous, Keep keep) {
    if (sigaction(signalNumber, &action, &previous) != 0) return false;
    if (!keep(previous)) return true;
    sigaction(signalNumber, &previous, nullptr);
    return false;
}

// Holds off every signal for the life of the object.
class AllSignalsHeld {
public:
    AllSignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &previous_);
    }
    ~AllSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    AllSignalsHeld(const AllSignalsHeld&) = delete;
    AllSignalsHeld& operator=(const AllSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

bool endingHandlersInstalled = false;

void installEndingHandlers() {
    const AllSignalsHeld held;
    otherCount = 0;
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigfillset(&action.sa_mask);
    auto install = [&action](int signalNumber) {
        OtherSignal& other = otherSignals[otherCount];
        const auto othersOwn = [](const struct sigaction& previous) { return previous.sa_handler != SIG_DFL; };
        if (!replaceAction(signalNumber, action, other.previous, othersOwn)) return;
        other.number = signalNumber;
        ++otherCount;
    };
    for (int signalNumber : endingByDefault) install(signalNumber);
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX && otherCount < mostOtherSignals; ++signalNumber) {
        install(signalNumber);
    }
    endingHandlersInstalled = true;
}

// The ending handlers only put the terminal back: they are set once the program has a terminal
// to put back (its modes or bytes to leave it with), and never without one, where the default
// action of each signal does all they would.
void installEndingHandlersWhereNeeded() {
    const bool somethingToPutBack = termiosValid || (bytesValid && (leaveBytes.size > 0 || takeBytes.size > 0));
    if (handlersInstalled && !endingHandlersInstalled && somethingToPutBack) installEndingHandlers();
}

std::terminate_handler previousTerminate = nullptr;

// An exception nobody catches skips the destructors: the terminal is put back all the same.
[[noreturn]] void terminateWithTerminalBack() {
    leaveTerminal();
    if (previousTerminate) previousTerminate();
    std::abort();
}

}  // namespace

SignalHandlers::SignalHandlers() {
    if (handlerUsers++ > 0) return;
    ensureWakePipe();
    previousTerminate = std::set_terminate(terminateWithTerminalBack);
    {
        const AllSignalsHeld held;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (int other : handledSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        for (int i = 0; i < handledCount; ++i) {
            // A signal ignored by whoever started us (nohup, a background job) stays ignored; a
            // closed output ends the run all the same.
            const auto ignored = [signalNumber = handledSignals[i]](const struct sigaction& previous) {
                return previous.sa_handler == SIG_IGN && signalNumber != SIGPIPE;
            };
            replaceAction(handledSignals[i], action, previousActions[i], ignored);
        }
    }
    handlersInstalled = true;
    installEndingHandlersWhereNeeded();
}

SignalHandlers::~SignalHandlers() {
    if (--handlerUsers > 0 || !handlersInstalled) return;
    for (int i = 0; i < handledCount; ++i) sigaction(handledSignals[i], &previousActions[i], nullptr);
    for (int i = 0; i < otherCount; ++i) sigaction(otherSignals[i].number, &otherSignals[i].previous, nullptr);
    otherCount = 0;
    endingHandlersInstalled = false;
    std::set_terminate(previousTerminate);
    handlersInstalled = false;
}

void setTerminalModes(const termios* original, const termios* raw) {
    termiosValid = 0;
    if (original == nullptr || raw == nullptr) return;
    originalTermios = *original;
    rawTermios = *raw;
    termiosValid = 1;
    installEndingHandlersWhereNeeded();
}

void setTerminalBytes(std::string_view leave, std::string_view take) {
    bytesValid = 0;
    if (leave.size() > sizeof leaveBytes.bytes || take.size() > sizeof takeBytes.bytes) return;
    leaveBytes.size = leave.copy(leaveBytes.bytes, sizeof leaveBytes.bytes);
    takeBytes.size = take.copy(takeBytes.bytes, sizeof takeBytes.bytes);
    bytesValid = 1;
    installEndingHandlersWhereNeeded();
}

bool waitReadable(int fd, std::optional<std::chrono::steady_clock::time_point> deadline, bool interruptBreaks,
                  std::optional<int> continuesSeen) {
    ensureWakePipe();
    int wakeFd = wakePipe[0];
    for (;;) {
        throwIfSignalled(interruptBreaks);
        // Checked before each poll: a continue after the check writes to the wake-up, which ends it.
        if (continuesSeen && *continuesSeen != continues) return false;
        int timeoutMs = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        // poll() passes over a negative descriptor.
        pollfd descriptors[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(descriptors, 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // A failing poll: a read tells what is wrong with fd; a deadline is kept on the clock.
            if (fd >= 0) return true;
            if (deadline) std::this_thread::sleep_until(*deadline);
            return false;
        }
        if (descriptors[0].revents != 0) return true;
        if (descriptors[1].revents & POLLIN) {
            // A wake-up whose signal was taken already: empty the pipe and go on waiting.
            if (pendingSignal() == 0) drainSignalWake();
            continue;
        }
        // A wake-up descriptor gone bad would wake every poll: wait without it.
        if (descriptors[1].revents != 0) wakeFd = -1;
        if (ready == 0 && timeoutMs == 0) return false;
    }
}

void useOwnTerminalOutput(bool use) {
    const int previous = outputFd;
    outputFd = -1;
    if (previous >= 0) close(previous);
    if (!use || isatty(STDOUT_FILENO) != 1) return;
    char name[256];
    if (ttyname_r(STDOUT_FILENO, name, sizeof name) != 0) return;
    const int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // The same terminal, not one that took its name since.
    struct stat own = {};
    struct stat standard = {};
    if (fstat(fd, &own) != 0 || fstat(STDOUT_FILENO, &standard) != 0 || own.st_rdev != standard.st_rdev) {
        close(fd);
        return;
    }
    outputFd = fd;
}

bool endRequested() { return ending(arrivedSignal); }

namespace {

// Waits until fd takes bytes again; false when the rest is to be dropped.
bool waitWritable(int fd, bool mayThrow) {
    ensureWakePipe();
    for (;;) {
        if (endRequested()) {
            if (mayThrow) throw SignalReceived{arrivedSignal};
            return false;
        }
        pollfd descriptors[2] = {{fd, POLLOUT, 0}, {wakePipe[0], POLLIN, 0}};
        const int ready = poll(descriptors, 2, -1);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if (descriptors[0].revents != 0) return true;
        // A break or a closed pipe is for the next key wait, which still sees it arrived.
        if (!endRequested()) drainSignalWake();
    }
}

}  // namespace

void writeOutput(std::string_view bytes, bool mayThrow) {
    const int fd = outputFd >= 0 ? outputFd : STDOUT_FILENO;
    while (!bytes.empty()) {
        // Counted before: a stop is taken as the write returns, before the next step.
        outputWrites = outputWrites + 1;
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(fd, mayThrow)) return;
        } else if (written == 0 || errno != EINTR) {
            return;
        }
    }
}

void pauseUntil(std::chrono::steady_clock::time_point deadline, PauseWatch* watch) {
    int fd = watch ? watch->pauseDescriptor() : -1;
    // An ended input is readable for ever: the pause goes on on the clock alone.
    while (waitReadable(fd, deadline)) {
        if (!watch->readDuringPause()) fd = -1;
    }
}

int continuesSoFar() { return continues; }

bool writtenSinceContinue() { return outputWrites != outputWritesAtContinue; }

int pendingSignal() { return arrivedSignal; }

void throwIfSignalled(bool interruptBreaks) {
    const int signalNumber = arrivedSignal;
    if (signalNumber == 0) return;
    if (ending(signalNumber) || (signalNumber == SIGINT && !interruptBreaks)) throw SignalReceived{signalNumber};
    // Nobody reads the output any more: the run ends as at the end of the input.
    if (signalNumber == SIGPIPE) throw ProgramEnd{};
    // The handlers are held off meanwhile so that a termination request arriving now is not
    // cleared with the break.
    sigset_t held, previous;
    sigemptyset(&held);
    for (int other : handledSignals) sigaddset(&held, other);
    sigprocmask(SIG_BLOCK, &held, &previous);
    const int now = arrivedSignal;
    if (!ending(now)) {
        arrivedSignal = 0;
        drainSignalWake();
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (ending(now)) throw SignalReceived{now};
    throw BreakRequested{};
}

void endBySignal(int signalNumber) { resendWithDefaultAction(signalNumber); }

}  // namespace agendum
