#include "platform/keyboard/terminal_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/run_error.h"

namespace agendum {

namespace {

// How long the rest of an escape sequence may take before a lone ESC counts as Escape.
constexpr int escapePauseMs = 50;

enum class Ready { Nothing, Input, Signal };

// Waits up to timeoutMs (-1: for ever) for standard input or a signal; blocks in poll().
Ready waitForInput(int timeoutMs) {
    pollfd descriptors[2] = {{STDIN_FILENO, POLLIN, 0}, {signalWakeFd(), POLLIN, 0}};
    const nfds_t count = descriptors[1].fd >= 0 ? 2 : 1;
    const int ready = poll(descriptors, count, timeoutMs);
    if (ready < 0) return errno == EINTR ? Ready::Signal : Ready::Input;  // a failing poll: let read() tell
    if (ready == 0) return Ready::Nothing;
    if (count == 2 && (descriptors[1].revents & POLLIN)) return Ready::Signal;
    return Ready::Input;
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(TerminalMode& mode, Console& console, const CursorStart& start)
    : mode_(mode), console_(console), lateAnswerUntil_(start.lateAnswerUntil) {
    decoder_.feed(start.typedAhead);
}

bool TerminalKeyboard::interactive() const { return mode_.inputIsTerminal() && mode_.outputIsTerminal(); }

std::string TerminalKeyboard::pollKey(bool wait) {
    const bool script = !mode_.inputIsTerminal();
    // A script's keys answer the questions that follow; none of them is typed ahead.
    if (script && !wait) {
        throwIfSignalled();
        return "";
    }
    for (;;) {
        throwIfSignalled();
        if (std::optional<std::string> key = takeKey(false)) return *key;
        if (inputEnded_) {
            if (std::optional<std::string> key = takeKey(true)) return *key;
            throw ProgramEnd{};
        }
        const bool pending = decoder_.pending();
        const int timeoutMs = pending ? escapePauseMs : (wait ? -1 : 0);
        if (timeoutMs != 0) console_.flush();
        switch (waitForInput(timeoutMs)) {
        case Ready::Nothing:
            if (pending) {
                if (std::optional<std::string> key = takeKey(true)) return *key;
                continue;
            }
            return "";
        case Ready::Signal:
            if (pendingSignal() == 0) drainSignalWake();
            continue;
        case Ready::Input:
            readInput();
            continue;
        }
    }
}

void TerminalKeyboard::readInput() {
    char buffer[256];
    const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count > 0) {
        std::string bytes(buffer, static_cast<std::size_t>(count));
        dropLateCursorAnswer(bytes);
        decoder_.feed(bytes);
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        // The end of a script, or a terminal that hung up (EIO): nothing more will come.
        inputEnded_ = true;
    }
}

void TerminalKeyboard::dropLateCursorAnswer(std::string& bytes) {
    if (!lateAnswerUntil_) return;
    if (std::chrono::steady_clock::now() > *lateAnswerUntil_) {
        lateAnswerUntil_.reset();
        return;
    }
    if (const auto answer = findCursorAnswer(bytes)) {
        bytes.erase(answer->start, answer->end - answer->start);
        lateAnswerUntil_.reset();
    }
}

std::optional<std::string> TerminalKeyboard::takeKey(bool pauseSeen) {
    for (;;) {
        std::optional<std::string> key = pauseSeen ? decoder_.flushPending() : decoder_.nextKey();
        if (!key) return std::nullopt;
        pauseSeen = false;  // what follows the completed key is decoded as usual
        if (*key == KeyDecoder::refusedKey) {
            console_.bell();
            continue;
        }
        const bool afterReturn = lastWasReturn_;
        lastWasReturn_ = *key == "\r";
        // A script's lines may end in CR LF or in LF alone; either is one Enter.
        if (!mode_.inputIsTerminal() && *key == "\n") {
            if (afterReturn) continue;
            return "\r";
        }
        return key;
    }
}

}  // namespace agendum
