#include "platform/terminal/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <thread>

#include "platform/run_error.h"

namespace agendum {

namespace {

// The one value the handlers set: the signal that arrived, 0 when none.
volatile std::sig_atomic_t arrivedSignal = 0;

// The self-pipe that wakes the waits, and the termios an abrupt end puts back; written only
// while no handler is installed or with the valid flag down.
int wakePipe[2] = {-1, -1};
termios restoreTermios{};
volatile std::sig_atomic_t restoreTermiosValid = 0;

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

void drainSignalWake() {
    if (wakePipe[0] < 0) return;
    char buffer[64];
    while (read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

void restoreTerminal() {
    if (restoreTermiosValid) tcsetattr(STDIN_FILENO, TCSANOW, &restoreTermios);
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

extern "C" void onSignal(int signalNumber) {
    const int savedErrno = errno;
    const int already = arrivedSignal;
    if (ending(already) && ending(signalNumber)) {
        // The run did not stop after the first request: put the terminal back and end now.
        restoreTerminal();
        resendWithDefaultAction(signalNumber);
    }
    // A termination request outranks a pending break; a break never hides one.
    if (already == 0 || ending(signalNumber)) arrivedSignal = signalNumber;
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        ssize_t written = write(wakePipe[1], &byte, 1);
        (void)written;  // a full pipe is already readable
    }
    errno = savedErrno;
}

std::terminate_handler previousTerminate = nullptr;

// An exception nobody catches skips the destructors: the terminal is put back all the same.
[[noreturn]] void terminateWithTerminalBack() {
    restoreTerminal();
    if (previousTerminate) previousTerminate();
    std::abort();
}

}  // namespace

SignalHandlers::SignalHandlers() {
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

SignalHandlers::~SignalHandlers() {
    if (--handlerUsers > 0 || !handlersInstalled) return;
    for (int i = 0; i < handledCount; ++i) sigaction(handledSignals[i], &previousActions[i], nullptr);
    std::set_terminate(previousTerminate);
    handlersInstalled = false;
}

void setTerminalToRestore(const termios* original) {
    restoreTermiosValid = 0;
    if (original == nullptr) return;
    restoreTermios = *original;
    restoreTermiosValid = 1;
}

bool waitReadable(int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
    ensureWakePipe();
    int wakeFd = wakePipe[0];
    for (;;) {
        throwIfSignalled();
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

int pendingSignal() { return arrivedSignal; }

void throwIfSignalled() {
    const int signalNumber = arrivedSignal;
    if (signalNumber == 0) return;
    if (ending(signalNumber)) throw SignalReceived{signalNumber};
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
