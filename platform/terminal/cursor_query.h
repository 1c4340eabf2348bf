#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace agendum {

// What the start learns from the terminal before the console is built.
struct CursorStart {
    // Where printing begins, in the rows of the 25 x 80 model (the terminal's bottom 25 rows).
    // Without an answer the program starts on the bottom row of the text area.
    int row = 24;
    int column = 1;
    // The terminal answered: row and column are where its cursor stands.
    bool answered = false;
    // Keys typed before the start that arrived with the answer; the keyboard reads them first.
    std::string typedAhead;
    // Until when an answer that missed the start's short wait may still arrive among the keys.
    std::optional<std::chrono::steady_clock::time_point> lateAnswerUntil;
};

// What asks the terminal where its cursor is; it answers ESC [ row ; column R among the keys.
inline constexpr std::string_view cursorQuestion = "\x1b[6n";

// Asks the terminal on standard output where its cursor is and waits a moment for the answer
// on standard input; with ask false it asks nothing.
CursorStart queryCursorStart(bool ask);

}  // namespace agendum
