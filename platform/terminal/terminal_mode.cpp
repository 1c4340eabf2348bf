#include "platform/terminal/terminal_mode.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/run_error.h"

namespace agendum {

namespace {

static_assert(sizeof(termios) <= 128, "savedTermios_ must hold a termios");

// The one value the handlers set: the signal that arrived, 0 when none.
volatile std::sig_atomic_t arrivedSignal = 0;

// The self-pipe and the raw-mode state the handlers need to end the process on a second
// SIGTERM or SIGHUP; written only while no handler is installed or by the owning object.
int wakePipe[2] = {-1, -1};
termios handlerTermios{};
volatile std::sig_atomic_t handlerTermiosValid = 0;

// SIGPIPE tells that nobody reads the output any more; caught, not ignored, so that the run ends.
constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int handledCount = sizeof handledSignals / sizeof handledSignals[0];
struct sigaction previousActions[handledCount];
bool handlersInstalled = false;
int handlerUsers = 0;

bool ending(int signalNumber) { return signalNumber == SIGTERM || signalNumber == SIGHUP; }

void ensureWakePipe() {
    if (wakePipe[0] >= 0) return;
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
}

void wakeWaiters() {
    if (wakePipe[1] < 0) return;
    const char byte = 1;
    ssize_t written = write(wakePipe[1], &byte, 1);
    (void)written;  // a full pipe is already readable
}

extern "C" void onSignal(int signalNumber) {
    const int savedErrno = errno;
    const int already = arrivedSignal;
    if (ending(already) && ending(signalNumber)) {
        // The run did not stop after the first request: put the terminal back and end now.
        if (handlerTermiosValid) tcsetattr(STDIN_FILENO, TCSANOW, &handlerTermios);
        signal(signalNumber, SIG_DFL);
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, signalNumber);
        sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
        raise(signalNumber);
        _exit(128 + signalNumber);
    }
    // A termination request outranks a pending break; a break never hides one.
    if (already == 0 || ending(signalNumber)) arrivedSignal = signalNumber;
    wakeWaiters();
    errno = savedErrno;
}

std::terminate_handler previousTerminate = nullptr;

// An exception nobody catches skips the destructors: the terminal is put back all the same.
[[noreturn]] void terminateWithTerminalBack() {
    if (handlerTermiosValid) tcsetattr(STDIN_FILENO, TCSANOW, &handlerTermios);
    if (previousTerminate) previousTerminate();
    std::abort();
}

void installHandlers() {
    if (handlerUsers++ > 0) return;
    ensureWakePipe();
    previousTerminate = std::set_terminate(terminateWithTerminalBack);
    for (int i = 0; i < handledCount; ++i) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (int other : handledSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        sigaction(handledSignals[i], nullptr, &previousActions[i]);
        // A signal ignored by whoever started us (nohup, a background job) stays ignored; a
        // closed output ends the run all the same.
        if (previousActions[i].sa_handler == SIG_IGN && handledSignals[i] != SIGPIPE) continue;
        sigaction(handledSignals[i], &action, nullptr);
    }
    handlersInstalled = true;
}

void removeHandlers() {
    if (--handlerUsers > 0 || !handlersInstalled) return;
    for (int i = 0; i < handledCount; ++i) sigaction(handledSignals[i], &previousActions[i], nullptr);
    std::set_terminate(previousTerminate);
    handlersInstalled = false;
}

}  // namespace

TerminalMode::TerminalMode() {
    inputIsTerminal_ = isatty(STDIN_FILENO) == 1;
    outputIsTerminal_ = isatty(STDOUT_FILENO) == 1;
    installHandlers();
    if (!inputIsTerminal_) return;

    termios original{};
    if (tcgetattr(STDIN_FILENO, &original) != 0) return;
    std::memcpy(savedTermios_, &original, sizeof original);
    saved_ = true;

    termios raw = original;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;  // Ctrl-C still raises SIGINT
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Nothing may suspend or core-dump the program while the terminal is raw.
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
#ifdef VDSUSP
    raw.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
    handlerTermios = original;
    handlerTermiosValid = 1;
    // TCSANOW keeps the keys typed before the start for the program to read.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        handlerTermiosValid = 0;
        saved_ = false;
    }
}

TerminalMode::~TerminalMode() {
    if (saved_) {
        termios original{};
        std::memcpy(&original, savedTermios_, sizeof original);
        // TCSADRAIN lets the output already written reach the terminal in raw mode first.
        while (tcsetattr(STDIN_FILENO, TCSADRAIN, &original) != 0 && errno == EINTR) {
        }
        handlerTermiosValid = 0;
    }
    removeHandlers();
}

int signalWakeFd() {
    ensureWakePipe();
    return wakePipe[0];
}

int pendingSignal() { return arrivedSignal; }

void drainSignalWake() {
    if (wakePipe[0] < 0) return;
    char buffer[64];
    while (read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

void throwIfSignalled() {
    const int signalNumber = arrivedSignal;
    if (signalNumber == 0) return;
    if (ending(signalNumber)) throw SignalReceived{signalNumber};
    // Nobody reads the output any more: the run ends as at the end of the input.
    if (signalNumber == SIGPIPE) throw ProgramEnd{};
    // A break is taken once, so the report after it can still wait for a key. The handlers are
    // held off meanwhile so that a termination request arriving now is not cleared with it.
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

void endBySignal(int signalNumber) {
    std::signal(signalNumber, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    std::raise(signalNumber);
    std::_Exit(128 + signalNumber);
}

}  // namespace agendum
