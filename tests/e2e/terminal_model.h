#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace agendum {

// A 25 x 80 terminal that understands exactly what the program sends to one: printable ASCII and
// UTF-8 (read back as CP437), CR, LF and the bell; CSI n A, B and G to move the cursor; SGR 0 with
// foreground 30-37 or 90-97, background 40-47 and blink 5 (the default colours are attribute 7);
// the scroll region (CSI top;bottom r, CSI r) with ESC 7 and ESC 8 around it and the index ESC D;
// and the cursor-position question CSI 6 n, which it answers. Anything else is unhandled, so a
// new sequence fails the end-to-end tests until the model learns it. The cells are the model's
// own, independent of the program's Screen, so a fault there shows here. Where the terminals
// differ, it does as xterm does.
class TerminalModel {
public:
    static constexpr int rows = 25;
    static constexpr int columns = 80;

    // The terminal as the program finds it: earlier rows shown from row 1 on, the cursor on
    // cursorRow, column 1.
    explicit TerminalModel(const std::vector<std::string>& earlierRows = {}, int cursorRow = 1);

    // Interprets bytes (sequences may be split across calls); returns what the terminal answers.
    std::string feed(std::string_view bytes);

    // The CP437 codes of a row, without its trailing blanks.
    std::string rowText(int row) const;
    int attributeAt(int row, int column) const { return cell(row, column).attribute; }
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
    struct Cell {
        unsigned char code = ' ';
        unsigned char attribute = 7;
    };

    void control(unsigned char byte);
    void character(char32_t character);
    void controlSequence();
    void selectGraphics(const std::vector<int>& params);
    void lineFeed();
    void scrollRegion(int top, int bottom);
    void moveTo(int row, int column);
    // Throws std::out_of_range for a cell off the screen.
    Cell& cell(int row, int column) { return cells_.at(row - 1).at(column - 1); }
    const Cell& cell(int row, int column) const { return cells_.at(row - 1).at(column - 1); }

    std::array<std::array<Cell, columns>, rows> cells_{};
    int row_;
    int column_ = 1;
    // After a character in column 80 the cursor stays there; the next character wraps first.
    bool wrapPending_ = false;
    // The current attribute: blink 128, background times 16, foreground 0 to 15.
    unsigned char attribute_ = 7;
    // The rows a line feed at the bottom one scrolls.
    int top_ = 1;
    int bottom_ = rows;
    // What ESC 7 saved for ESC 8.
    int savedRow_ = 1;
    int savedColumn_ = 1;
    bool savedWrapPending_ = false;
    unsigned char savedAttribute_ = 7;
    int bells_ = 0;

    enum class State { Ground, Escape, Csi };
    State state_ = State::Ground;
    std::string sequence_;
    std::string utf8_;
    std::string replies_;
    std::string printed_;
    std::vector<std::string> unhandled_;
};

}  // namespace agendum
