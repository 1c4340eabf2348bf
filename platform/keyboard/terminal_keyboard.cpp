#include "platform/keyboard/terminal_keyboard.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/run_error.h"
#include "platform/terminal/signals.h"

namespace agendum {

namespace {

// How long the rest of an escape sequence may take before a lone ESC counts as Escape.
constexpr auto escapePause = std::chrono::milliseconds(50);
// How long after going on from a stop the answer about the cursor is waited for among the keys.
constexpr auto continueAnswerWait = std::chrono::seconds(2);

}  // namespace

TerminalKeyboard::TerminalKeyboard(TerminalMode& mode, Console& console, const CursorStart& start)
    : mode_(mode), console_(console), lateAnswerUntil_(start.lateAnswerUntil), continuesSeen_(continuesSoFar()) {
    decoder_.useCharacterSet(console.characterSet());
    decoder_.expectCursorReport(lateAnswerUntil_.has_value());
    decoder_.feed(start.typedAhead);
}

int TerminalKeyboard::pauseDescriptor() const { return mode_.inputIsTerminal() ? STDIN_FILENO : -1; }

bool TerminalKeyboard::interactive() const { return mode_.inputIsTerminal() && mode_.outputIsTerminal(); }

std::string TerminalKeyboard::pollKey(bool wait) {
    const bool script = !mode_.inputIsTerminal();
    // A script's keys answer the questions that follow; none of them is typed ahead.
    if (script && !wait) {
        throwIfSignalled(lineEditing_);
        return "";
    }
    using Clock = std::chrono::steady_clock;
    for (;;) {
        throwIfSignalled(lineEditing_);
        if (heldKey_) return *std::exchange(heldKey_, std::nullopt);
        noticeContinue();
        if (lateAnswerUntil_ && Clock::now() >= *lateAnswerUntil_) {
            decoder_.expectCursorReport(false);
            lateAnswerUntil_.reset();
        }
        if (std::optional<std::string> key = afterContinue(afterAnswer(takeKey(false)))) return *key;
        if (inputEnded_) {
            if (std::optional<std::string> key = afterContinue(afterAnswer(takeKey(true)))) return *key;
            throw ProgramEnd{};
        }
        const bool pending = decoder_.pending();
        std::optional<Clock::time_point> deadline;  // none: for ever
        // The start of a late cursor answer may wait for its rest as long as the answer may come.
        if (pending) deadline = decoder_.holdsReportStart() ? *lateAnswerUntil_ : Clock::now() + escapePause;
        else if (!wait) deadline = Clock::now();
        // A line edited at a continue is shown again once the answer is in, or when it cannot come.
        if (!pending && wait && continueOwed_) deadline = lateAnswerUntil_;
        if (pending || wait) console_.flush();
        // A continue met here is noticed at the top, before the bytes read are decoded.
        if (waitReadable(STDIN_FILENO, deadline, lineEditing_, continuesSeen_)) {
            readInput();
            continue;
        }
        if (continuesSoFar() != continuesSeen_) continue;
        if (!pending) {
            if (wait) continue;
            return "";
        }
        if (std::optional<std::string> key = afterContinue(afterAnswer(takeKey(true)))) return *key;
    }
}

void TerminalKeyboard::setLineEditing(bool editing) {
    lineEditing_ = editing;
    if (!editing) continueOwed_ = false;
}

void TerminalKeyboard::noticeContinue() {
    const int continues = continuesSoFar();
    if (continues == continuesSeen_) return;
    continuesSeen_ = continues;
    if (lineEditing_) continueOwed_ = true;
    if (!console_.asksCursorAfterStop()) return;
    decoder_.expectCursorReport(true);
    lateAnswerUntil_ = std::chrono::steady_clock::now() + continueAnswerWait;
    answerApplies_ = true;
}

std::optional<std::string> TerminalKeyboard::afterAnswer(std::optional<std::string> key) {
    const std::optional<std::pair<int, int>> answer = decoder_.takeCursorReport();
    if (answer && answerApplies_) {
        answerApplies_ = false;
        if (!writtenSinceContinue()) {
            const int row = console_.cursorRow(), column = console_.cursorColumn();
            console_.cursorFound(answer->first, answer->second);
            // The cursor stood where the console had it (no shell lines came between): the line
            // stands as it was shown.
            if (console_.cursorRow() == row && console_.cursorColumn() == column) continueOwed_ = false;
        }
    }
    // What a key leads to is written after the answer was given: a later answer is out of date.
    if (key) answerApplies_ = false;
    return key;
}

std::optional<std::string> TerminalKeyboard::afterContinue(std::optional<std::string> key) {
    if (!continueOwed_) return key;
    if (!key && answerApplies_ && lateAnswerUntil_) return std::nullopt;
    continueOwed_ = false;
    heldKey_ = std::move(key);
    return continuedKey;
}

std::string_view TerminalKeyboard::readInput() {
    const ssize_t count = read(STDIN_FILENO, buffer_, sizeof buffer_);
    if (count > 0) {
        const std::string_view bytes(buffer_, static_cast<std::size_t>(count));
        decoder_.feed(bytes);
        return bytes;
    }
    if (count == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        // The end of a script, or a terminal that hung up (EIO): nothing more will come.
        inputEnded_ = true;
    }
    return {};
}

// A Ctrl-C among the bytes is a break.
bool TerminalKeyboard::readDuringPause() {
    // No byte of a key sequence or a UTF-8 character is 3: it is always Ctrl-C.
    if (!inputEnded_ && readInput().find('\x03') != std::string_view::npos) throw BreakRequested{};
    return !inputEnded_;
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
