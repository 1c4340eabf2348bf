/*
 * Plays a text terminal in memory, so that a program's output bytes can be judged by the screen
 * they produce. Bytes go through a small state machine that splits them into characters, control
 * bytes and escape sequences, which change a grid of CP437 cells, the cursor, the current colours
 * and the scroll region. Alongside the grid it keeps a running log of what was printed and a list
 * of the input it didn't understand, which it reports rather than skips. Parser state lives
 * between calls, so a sequence may arrive in pieces.
 */
#include "tests/e2e/terminal_model.h"

#include <algorithm>
#include <cstdio>

#include "platform/cp437.h"

namespace agendum {
namespace {

// ANSI colour n (red = 1, blue = 4) as the PC colour (blue = 1, red = 4).
constexpr int pcColourOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Zero means that the byte can't start a character: a continuation byte (0x80 to 0xBF) or 0xF8 and
// above. The parser reports such a byte as stray.
int utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// Needs a whole sequence, never an empty string, since the mask for the lead byte comes from the
// size. For E2 94 80 the mask is 0x7F >> 3 = 0x0F, which leaves 2; two steps of six bits give
// 0x94, then U+2500.
char32_t decodeUtf8(const std::string& bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const int length = static_cast<int>(bytes.size());
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
    return value;
}

std::string printable(std::string_view bytes) {
    std::string out;
    // Unsigned, so that a byte from 0x80 up is formatted as two hex digits and not as a
    // sign-extended int.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

TerminalModel::TerminalModel(const std::vector<std::string>& earlierRows, int cursorRow)
    : row_(std::clamp(cursorRow, 1, rows)) {
    // The bytes are taken as CP437 codes, not as UTF-8, and keep the cell's default colours. Rows
    // and columns beyond the screen are dropped.
    for (std::size_t r = 0; r < earlierRows.size() && r < rows; ++r) {
        const std::string& text = earlierRows[r];
        for (std::size_t c = 0; c < text.size() && c < columns; ++c) cells_[r][c].code = static_cast<unsigned char>(text[c]);
    }
}

std::string TerminalModel::feed(std::string_view bytes) {
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        switch (state_) {
        case State::Ground:
            if (!utf8_.empty()) {
                if ((c & 0xC0) == 0x80) {
                    utf8_ += byte;
                    if (static_cast<int>(utf8_.size()) == utf8Length(static_cast<unsigned char>(utf8_[0]))) {
                        character(decodeUtf8(utf8_));
                        utf8_.clear();
                    }
                    // The byte belongs to the character being collected and must not be looked at
                    // again below.
                    continue;
                }
                // A byte that doesn't continue the character ends it, and is then handled in its
                // own right: E2 41 reports \xE2 and still prints "A".
                unhandled_.push_back("broken UTF-8 " + printable(utf8_));
                utf8_.clear();
            }
            if (c == 0x1B) {
                state_ = State::Escape;
                sequence_.clear();
            } else if (c < 0x20 || c == 0x7F) {
                control(c);
            } else if (c < 0x80) {
                character(c);
            } else if (utf8Length(c) > 1) {
                utf8_ = std::string(1, byte);
            } else {
                unhandled_.push_back("stray byte " + printable(std::string_view(&byte, 1)));
            }
            break;
        case State::Escape:
            // Set first, so that each escape of one byte ends here; only '[' goes on to another
            // state.
            state_ = State::Ground;
            if (c == '[') {
                state_ = State::Csi;
            } else if (c == '7') {
                // The cursor, the pending wrap and the colours, as DECSC saves them.
                savedRow_ = row_;
                savedColumn_ = column_;
                savedWrapPending_ = wrapPending_;
                savedAttribute_ = attribute_;
            } else if (c == '8') {
                moveTo(savedRow_, savedColumn_);
                // Must follow moveTo, which clears the pending wrap.
                wrapPending_ = savedWrapPending_;
                attribute_ = savedAttribute_;
            } else if (c == 'D') {
                lineFeed();  // the index: a line feed that keeps the column
            } else {
                unhandled_.push_back("ESC " + printable(std::string_view(&byte, 1)));
            }
            break;
        case State::Csi:
            sequence_ += byte;
            if (c >= 0x40 && c <= 0x7E) {
                state_ = State::Ground;
                // The final byte is already in sequence_, where controlSequence looks for it.
                controlSequence();
            } else if (c < 0x20 || sequence_.size() > 32) {
                // The length limit keeps a sequence that never ends from swallowing the output
                // after it.
                unhandled_.push_back("cut CSI " + printable(sequence_));
                state_ = State::Ground;
            }
            break;
        }
    }
    std::string replies;
    // The swap empties the store, so each reply is handed out once.
    replies.swap(replies_);
    return replies;
}

void TerminalModel::control(unsigned char byte) {
    switch (byte) {
    case '\r':
        column_ = 1;
        wrapPending_ = false;
        break;
    case '\n':
        lineFeed();
        // Only this path logs a newline. A line that wraps by itself stays unbroken in the log, so
        // a search finds text across the wrap.
        printed_ += '\n';
        break;
    case '\a':
        ++bells_;
        break;
    default:
        unhandled_.push_back("control " + printable(std::string(1, static_cast<char>(byte))));
    }
}

void TerminalModel::character(char32_t character) {
    const int code = cp437Of(character);
    if (code < 0) {
        char text[32];
        std::snprintf(text, sizeof text, "no CP437 code for U+%04X", static_cast<unsigned>(character));
        unhandled_.push_back(text);
        return;
    }
    // The wrap waits for the next character, so filling the last cell of the region's bottom row
    // doesn't scroll yet.
    if (wrapPending_) {
        column_ = 1;
        lineFeed();
    }
    cell(row_, column_) = Cell{static_cast<unsigned char>(code), attribute_};
    printed_ += static_cast<char>(code);
    if (column_ == columns) wrapPending_ = true;
    else ++column_;
}

void TerminalModel::controlSequence() {
    const char final = sequence_.back();
    const std::string body = sequence_.substr(0, sequence_.size() - 1);
    if (sequence_ == "r") return scrollRegion(1, rows);  // the whole screen again
    std::vector<int> params;
    std::string number;
    // Runs one step past the end, so that the last number is closed just as one before ';' is:
    // "5;20" gives 5 and 20. The limit of four digits keeps stoi in range.
    for (std::size_t i = 0; i <= body.size(); ++i) {
        if (i == body.size() || body[i] == ';') {
            // Every parameter the program sends is written out.
            if (number.empty() || number.size() > 4) return unhandled_.push_back("CSI " + printable(sequence_));
            params.push_back(std::stoi(number));
            number.clear();
        } else if (body[i] >= '0' && body[i] <= '9') {
            number += body[i];
        } else {
            return unhandled_.push_back("CSI " + printable(sequence_));
        }
    }
    const bool one = params.size() == 1 && params[0] > 0;
    switch (final) {
    // Up and down stop at the region's edge when the cursor is inside it.
    case 'A':
        if (!one) break;
        // With a region of rows 5 to 20, ten up from row 7 stops at 5, but from row 3 it stops at
        // 1.
        return moveTo(std::max(row_ - params[0], row_ >= top_ ? top_ : 1), column_);
    case 'B':
        if (!one) break;
        return moveTo(std::min(row_ + params[0], row_ <= bottom_ ? bottom_ : rows), column_);
    case 'G':
        if (!one || params[0] > columns) break;
        return moveTo(row_, params[0]);
    case 'n':
        if (params != std::vector<int>{6}) break;
        replies_ += "\x1b[" + std::to_string(row_) + ";" + std::to_string(column_) + "R";
        return;
    case 'm':
        if (params.empty() || params[0] != 0) break;
        return selectGraphics(params);
    case 'r':
        // Ensures at least two rows, all on the screen, which the rotation in lineFeed relies on.
        if (params.size() != 2 || params[0] < 1 || params[0] >= params[1] || params[1] > rows) break;
        return scrollRegion(params[0], params[1]);
    default:
        break;
    }
    // Reached by each break above; a sequence that was carried out has already returned.
    unhandled_.push_back("CSI " + printable(sequence_));
}

// SGR as the program writes it: 0 first, then at most a foreground, a background and blink.
void TerminalModel::selectGraphics(const std::vector<int>& params) {
    // The leading 0 resets everything, so nothing carries over from the old attribute. 0;91;44
    // gives foreground 4 + 8 = 12 and background 1, stored as 0x1C, or 0x9C with blink.
    int foreground = 7, background = 0;
    bool blink = false;
    for (std::size_t i = 1; i < params.size(); ++i) {
        const int p = params[i];
        if (p >= 30 && p <= 37) foreground = pcColourOfAnsi[p - 30];
        else if (p >= 90 && p <= 97) foreground = pcColourOfAnsi[p - 90] + 8;
        else if (p >= 40 && p <= 47) background = pcColourOfAnsi[p - 40];
        else if (p == 5) blink = true;
        else return unhandled_.push_back("SGR " + std::to_string(p) + " in CSI " + printable(sequence_));
    }
    attribute_ = static_cast<unsigned char>((blink ? 128 : 0) | background << 4 | foreground);
}

// At the region's bottom row the region scrolls; the row that comes in is blank in the current
// background (xterm's background colour erase) with the default foreground. Below the region a
// line feed goes down to row 25 and no further, scrolling nothing.
void TerminalModel::lineFeed() {
    wrapPending_ = false;
    if (row_ != bottom_) {
        row_ = std::min(row_ + 1, rows);
        return;
    }
    // Moves the region's top row to its bottom and the others up by one; that old row must then be
    // blanked. Rows outside the region stay put.
    std::rotate(cells_.begin() + (top_ - 1), cells_.begin() + top_, cells_.begin() + bottom_);
    cells_[static_cast<std::size_t>(bottom_ - 1)].fill(Cell{' ', static_cast<unsigned char>((attribute_ & 0x70) | 7)});
}

// Setting the region puts the cursor in the top left corner.
void TerminalModel::scrollRegion(int top, int bottom) {
    top_ = top;
    bottom_ = bottom;
    moveTo(1, 1);
}

void TerminalModel::moveTo(int row, int column) {
    row_ = std::clamp(row, 1, rows);
    column_ = std::clamp(column, 1, columns);
    wrapPending_ = false;
}

// Rows count from 1, and at() throws for one off the screen. The text is in CP437 without trailing
// blanks; for a blank row npos + 1 is 0, so everything is erased.
std::string TerminalModel::rowText(int row) const {
    std::string text;
    for (const Cell& c : cells_.at(row - 1)) text += static_cast<char>(c.code);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string TerminalModel::dump() const {
    std::string out;
    for (int r = 1; r <= rows; ++r) {
        char number[8];
        std::snprintf(number, sizeof number, "%2d|", r);
        out += number;
        // Unsigned, since codes from 128 up would otherwise reach unicodeOf as negative chars.
        for (unsigned char code : rowText(r)) appendUtf8(out, unicodeOf(code));
        out += '\n';
    }
    out += "cursor at row " + std::to_string(row_) + ", column " + std::to_string(column_) + "\n";
    for (const std::string& item : unhandled_) out += "unhandled: " + item + "\n";
    return out;
}

}  // namespace agendum
