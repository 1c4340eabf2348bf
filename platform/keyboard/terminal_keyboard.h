#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "platform/console/console.h"
#include "platform/keyboard/key_decoder.h"
#include "platform/keyboard/keyboard.h"
#include "platform/terminal/cursor_query.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal_mode.h"

namespace agendum {

// Keys from standard input: a terminal in raw mode, or a script (lines may end in LF, a flush
// finds nothing waiting, and the end of the input ends the program). Waits block, and a signal
// ends them, after the console's output has been flushed.
class TerminalKeyboard : public Keyboard, public PauseWatch {
public:
    // start gives the keys typed before it and whether the cursor answer may still come.
    TerminalKeyboard(TerminalMode& mode, Console& console, const CursorStart& start);
    TerminalKeyboard(const TerminalKeyboard&) = delete;
    TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;
    std::string pollKey(bool wait) override;
    bool interactive() const override;
    // What the pauses (the tune's, the lock's) watch: on a terminal they keep what is typed as
    // keys, and a Ctrl-C typed in them is a break; a script's keys answer the questions to come.
    int pauseDescriptor() const override;
    bool readDuringPause() override;
    void setLineEditing(bool editing) override;

private:
    // Reads what standard input holds into the decoder; notes its end. Returns the bytes read.
    std::string_view readInput();
    // The next whole key, with refused characters rung out; pauseSeen completes a lone ESC.
    std::optional<std::string> takeKey(bool pauseSeen);
    // After a stop the terminal is asked where its cursor is: the answer is expected, and taken
    // for the console's cursor only when nothing was written and no key taken since the question.
    void noticeContinue();
    // A key, once the answer to such a question has been taken or dropped.
    std::optional<std::string> afterAnswer(std::optional<std::string> key);
    // continuedKey in place of key when a line was edited at a continue and the answer is in, is
    // not coming, or comes behind key (which is then given next); nothing while it may still come.
    std::optional<std::string> afterContinue(std::optional<std::string> key);

    TerminalMode& mode_;
    Console& console_;
    // Until when the answer to the start's cursor question, which came too late for it (a slow
    // link), may still arrive among the keys.
    std::optional<std::chrono::steady_clock::time_point> lateAnswerUntil_;
    KeyDecoder decoder_;
    char buffer_[256];
    bool inputEnded_ = false;
    // The last key was CR, so a script's LF right after it is the same Enter.
    bool lastWasReturn_ = false;
    // A SIGINT from outside breaks off a line being edited; at the other waits it ends the run.
    bool lineEditing_ = false;
    int continuesSeen_ = 0;
    // The continue's answer is awaited and may be taken for the console's cursor.
    bool answerApplies_ = false;
    // A continue met while a line is edited, not yet given to the editor as continuedKey.
    bool continueOwed_ = false;
    // The key that came before continuedKey, given next.
    std::optional<std::string> heldKey_;
};

}  // namespace agendum
