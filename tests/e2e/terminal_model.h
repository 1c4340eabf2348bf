#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/screen.h"

namespace agendum {

// An xterm-like 25 x 80 terminal fed with what the program sends: UTF-8 back to CP437, CR, LF,
// BS, TAB, the bell, SGR colours back to PC attributes (the default colours are attribute 7),
// cursor movement, erasing, the scroll region and the cursor-position query. The cells are kept
// in the program's own Screen model, so rows and attributes read the same as in the unit tests.
class TerminalModel {
public:
    explicit TerminalModel(int cursorRow = 1, int cursorColumn = 1);

    // Interprets bytes (sequences may be split across calls); returns what the terminal answers.
    std::string feed(std::string_view bytes);

    const Screen& screen() const { return screen_; }
    std::string rowText(int row) const { return screen_.rowText(row); }
    int attributeAt(int row, int column) const { return screen_.cell(row, column).attribute; }
    int cursorRow() const { return row_; }
    int cursorColumn() const { return column_; }
    int bells() const { return bells_; }
    // Every character written, in order, as CP437, with '\n' for each line feed.
    const std::string& printed() const { return printed_; }
    // Sequences the model does not know, and characters with no CP437 code.
    const std::vector<std::string>& unhandled() const { return unhandled_; }
    // The rows with their numbers, the cursor and anything unhandled, for failure messages.
    std::string dump() const;

private:
    void control(unsigned char byte);
    void character(char32_t character);
    void escape(char final);
    void controlSequence();
    void selectGraphics(const std::vector<int>& params);
    void lineFeed();
    void scrollUp(int top, int bottom, int count);
    void scrollDown(int top, int bottom, int count);
    void eraseCells(int row, int fromColumn, int toColumn);
    void putCell(int row, int column, const Cell& cell);
    unsigned char attribute() const;
    unsigned char blankAttribute() const;
    void moveTo(int row, int column);

    Screen screen_;
    int row_;
    int column_;
    bool wrapPending_ = false;
    int top_ = 1;
    int bottom_ = Screen::rows;
    int savedRow_ = 1;
    int savedColumn_ = 1;
    // PC colours: foreground 0 to 15, background 0 to 7.
    int foreground_ = 7;
    int background_ = 0;
    bool bold_ = false;
    bool blink_ = false;
    bool reverse_ = false;
    int bells_ = 0;

    enum class State { Ground, Escape, EscapeIntermediate, Csi, Osc, OscEscape };
    State state_ = State::Ground;
    std::string sequence_;
    std::string utf8_;
    std::string replies_;
    std::string printed_;
    std::vector<std::string> unhandled_;
};

}  // namespace agendum
