#include "tests/e2e/terminal_model.h"

#include <algorithm>
#include <cstdio>

#include "platform/cp437.h"

namespace agendum {
namespace {

// ANSI colour n (red = 1, blue = 4) as the PC colour (blue = 1, red = 4).
constexpr int pcColourOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

char32_t decodeUtf8(const std::string& bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const int length = static_cast<int>(bytes.size());
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
    return value;
}

std::string printable(std::string_view bytes) {
    std::string out;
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

TerminalModel::TerminalModel(int cursorRow, int cursorColumn) : row_(cursorRow), column_(cursorColumn) {}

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
                    continue;
                }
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
            if (c == '[') {
                state_ = State::Csi;
            } else if (c == ']') {
                state_ = State::Osc;
            } else if (c >= 0x20 && c <= 0x2F) {
                sequence_ = std::string(1, byte);
                state_ = State::EscapeIntermediate;
            } else {
                state_ = State::Ground;
                escape(byte);
            }
            break;
        case State::EscapeIntermediate:
            // Character set designations and the like: no effect on the cells.
            state_ = State::Ground;
            break;
        case State::Csi:
            if (c >= 0x40 && c <= 0x7E) {
                sequence_ += byte;
                state_ = State::Ground;
                controlSequence();
            } else if (c == 0x1B) {
                unhandled_.push_back("cut CSI " + printable(sequence_));
                state_ = State::Escape;
                sequence_.clear();
            } else {
                sequence_ += byte;
            }
            break;
        case State::Osc:
            if (c == 0x07) state_ = State::Ground;
            else if (c == 0x1B) state_ = State::OscEscape;
            break;
        case State::OscEscape:
            state_ = c == '\\' ? State::Ground : State::Osc;
            break;
        }
    }
    std::string replies;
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
    case '\v':
    case '\f':
        lineFeed();
        printed_ += '\n';
        break;
    case '\b':
        if (wrapPending_) wrapPending_ = false;
        else if (column_ > 1) --column_;
        break;
    case '\a':
        ++bells_;
        break;
    case '\t':
        column_ = std::min(Screen::columns, (column_ - 1) / 8 * 8 + 9);
        wrapPending_ = false;
        break;
    case 0:
    case 0x7F:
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
    if (wrapPending_) {
        column_ = 1;
        lineFeed();
    }
    putCell(row_, column_, Cell{static_cast<unsigned char>(code), attribute()});
    printed_ += static_cast<char>(code);
    if (column_ == Screen::columns) wrapPending_ = true;
    else ++column_;
}

void TerminalModel::escape(char final) {
    switch (final) {
    case '7':
        savedRow_ = row_;
        savedColumn_ = column_;
        break;
    case '8':
        moveTo(savedRow_, savedColumn_);
        break;
    case 'D':
        lineFeed();
        break;
    case 'E':
        column_ = 1;
        lineFeed();
        break;
    case 'M':
        if (row_ == top_) scrollDown(top_, bottom_, 1);
        else if (row_ > 1) --row_;
        wrapPending_ = false;
        break;
    case '=':
    case '>':
        break;
    default:
        unhandled_.push_back(std::string("ESC ") + printable(std::string(1, final)));
    }
}

void TerminalModel::controlSequence() {
    const char final = sequence_.back();
    std::string body = sequence_.substr(0, sequence_.size() - 1);
    char prefix = 0;
    if (!body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '<' || body[0] == '=')) {
        prefix = body[0];
        body.erase(0, 1);
    }
    std::vector<int> params;
    bool bad = false;
    std::string number;
    for (std::size_t i = 0; i <= body.size(); ++i) {
        if (i == body.size() || body[i] == ';' || body[i] == ':') {
            params.push_back(number.empty() ? -1 : std::stoi(number));
            number.clear();
        } else if (body[i] >= '0' && body[i] <= '9') {
            number += body[i];
        } else {
            bad = true;
        }
    }
    auto param = [&](std::size_t i, int otherwise) {
        return i < params.size() && params[i] > 0 ? params[i] : otherwise;
    };
    auto unknown = [&] { unhandled_.push_back("CSI " + printable(sequence_)); };
    if (bad) return unknown();
    if (prefix == '?') {
        // Private modes (cursor visibility, bracketed paste...) do not change the cells.
        if (final != 'h' && final != 'l') unknown();
        return;
    }
    if (prefix != 0) return unknown();

    const int n = param(0, 1);
    switch (final) {
    case 'A': moveTo(row_ - n, column_); break;
    case 'B':
    case 'e': moveTo(row_ + n, column_); break;
    case 'C':
    case 'a': moveTo(row_, column_ + n); break;
    case 'D': moveTo(row_, column_ - n); break;
    case 'E': moveTo(row_ + n, 1); break;
    case 'F': moveTo(row_ - n, 1); break;
    case 'G':
    case '`': moveTo(row_, n); break;
    case 'd': moveTo(n, column_); break;
    case 'H':
    case 'f': moveTo(param(0, 1), param(1, 1)); break;
    case 'J': {
        const int mode = std::max(0, params.empty() ? 0 : params[0]);
        if (mode == 0) {
            eraseCells(row_, column_, Screen::columns);
            for (int r = row_ + 1; r <= Screen::rows; ++r) eraseCells(r, 1, Screen::columns);
        } else if (mode == 1) {
            for (int r = 1; r < row_; ++r) eraseCells(r, 1, Screen::columns);
            eraseCells(row_, 1, column_);
        } else {
            for (int r = 1; r <= Screen::rows; ++r) eraseCells(r, 1, Screen::columns);
        }
        break;
    }
    case 'K': {
        const int mode = std::max(0, params.empty() ? 0 : params[0]);
        if (mode == 0) eraseCells(row_, column_, Screen::columns);
        else if (mode == 1) eraseCells(row_, 1, column_);
        else eraseCells(row_, 1, Screen::columns);
        break;
    }
    case 'X': eraseCells(row_, column_, std::min(Screen::columns, column_ + n - 1)); break;
    case 'P':
    case '@': {
        // Delete or insert characters within the row.
        const int count = std::min(n, Screen::columns - column_ + 1);
        std::vector<Cell> cells;
        for (int c = column_; c <= Screen::columns; ++c) cells.push_back(screen_.cell(row_, c));
        const Cell blank{' ', blankAttribute()};
        if (final == 'P') {
            cells.erase(cells.begin(), cells.begin() + count);
            cells.insert(cells.end(), count, blank);
        } else {
            cells.insert(cells.begin(), count, blank);
            cells.resize(cells.size() - count);
        }
        for (int c = column_; c <= Screen::columns; ++c) putCell(row_, c, cells[c - column_]);
        break;
    }
    case 'L':
        if (row_ >= top_ && row_ <= bottom_) scrollDown(row_, bottom_, n);
        break;
    case 'M':
        if (row_ >= top_ && row_ <= bottom_) scrollUp(row_, bottom_, n);
        break;
    case 'S': scrollUp(top_, bottom_, n); break;
    case 'T': scrollDown(top_, bottom_, n); break;
    case 'r':
        top_ = param(0, 1);
        bottom_ = std::min(param(1, Screen::rows), Screen::rows);
        if (top_ >= bottom_) {
            top_ = 1;
            bottom_ = Screen::rows;
        }
        moveTo(1, 1);
        break;
    case 's':
        savedRow_ = row_;
        savedColumn_ = column_;
        break;
    case 'u': moveTo(savedRow_, savedColumn_); break;
    case 'm': selectGraphics(params); break;
    case 'n':
        if (param(0, 0) == 6) replies_ += "\x1b[" + std::to_string(row_) + ";" + std::to_string(column_) + "R";
        else if (param(0, 0) == 5) replies_ += "\x1b[0n";
        else unknown();
        break;
    case 'c': replies_ += "\x1b[?1;2c"; break;
    case 't': break;
    default: unknown();
    }
}

void TerminalModel::selectGraphics(const std::vector<int>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int p = std::max(0, params[i]);
        if (p == 0) {
            foreground_ = 7;
            background_ = 0;
            bold_ = blink_ = reverse_ = false;
        } else if (p == 1) {
            bold_ = true;
        } else if (p == 22) {
            bold_ = false;
        } else if (p == 5 || p == 6) {
            blink_ = true;
        } else if (p == 25) {
            blink_ = false;
        } else if (p == 7) {
            reverse_ = true;
        } else if (p == 27) {
            reverse_ = false;
        } else if (p >= 30 && p <= 37) {
            foreground_ = pcColourOfAnsi[p - 30];
        } else if (p == 39) {
            foreground_ = 7;
        } else if (p >= 40 && p <= 47) {
            background_ = pcColourOfAnsi[p - 40];
        } else if (p == 49) {
            background_ = 0;
        } else if (p >= 90 && p <= 97) {
            foreground_ = pcColourOfAnsi[p - 90] + 8;
        } else if (p >= 100 && p <= 107) {
            background_ = pcColourOfAnsi[p - 100];
        } else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5 &&
                   params[i + 2] >= 0 && params[i + 2] < 16) {
            const int n = params[i + 2];
            const int colour = pcColourOfAnsi[n % 8] + (n >= 8 ? 8 : 0);
            if (p == 38) foreground_ = colour;
            else background_ = colour % 8;
            i += 2;
        } else {
            unhandled_.push_back("SGR " + std::to_string(p));
            return;
        }
    }
}

void TerminalModel::lineFeed() {
    wrapPending_ = false;
    if (row_ == bottom_) scrollUp(top_, bottom_, 1);
    else if (row_ < Screen::rows) ++row_;
}

void TerminalModel::scrollUp(int top, int bottom, int count) {
    for (int r = top; r <= bottom; ++r) {
        for (int c = 1; c <= Screen::columns; ++c) {
            if (r + count <= bottom) putCell(r, c, screen_.cell(r + count, c));
            else putCell(r, c, Cell{' ', blankAttribute()});
        }
    }
}

void TerminalModel::scrollDown(int top, int bottom, int count) {
    for (int r = bottom; r >= top; --r) {
        for (int c = 1; c <= Screen::columns; ++c) {
            if (r - count >= top) putCell(r, c, screen_.cell(r - count, c));
            else putCell(r, c, Cell{' ', blankAttribute()});
        }
    }
}

void TerminalModel::eraseCells(int row, int fromColumn, int toColumn) {
    for (int c = fromColumn; c <= toColumn; ++c) putCell(row, c, Cell{' ', blankAttribute()});
}

// The Screen has no cell setter: place its cursor, take the cell's colours, write the code.
void TerminalModel::putCell(int row, int column, const Cell& cell) {
    screen_.moveCursor(row, column);
    const int foreground = (cell.attribute & 0x0F) + (cell.attribute & 0x80 ? 16 : 0);
    screen_.setColours(static_cast<float>(foreground), static_cast<float>((cell.attribute >> 4) & 7));
    screen_.writeText(std::string(1, static_cast<char>(cell.code)));
}

unsigned char TerminalModel::attribute() const {
    int foreground = foreground_;
    if (bold_ && foreground < 8) foreground += 8;
    int background = background_ & 7;
    if (reverse_) {
        const int swapped = foreground & 7;
        foreground = background;
        background = swapped;
    }
    return static_cast<unsigned char>((blink_ ? 128 : 0) | background << 4 | foreground);
}

// Erased and scrolled-in cells take the current background (xterm's background colour erase).
unsigned char TerminalModel::blankAttribute() const {
    return static_cast<unsigned char>((background_ & 7) << 4 | 7);
}

void TerminalModel::moveTo(int row, int column) {
    row_ = std::clamp(row, 1, Screen::rows);
    column_ = std::clamp(column, 1, Screen::columns);
    wrapPending_ = false;
}

std::string TerminalModel::dump() const {
    std::string out;
    for (int r = 1; r <= Screen::rows; ++r) {
        char number[8];
        std::snprintf(number, sizeof number, "%2d|", r);
        out += number;
        for (unsigned char code : rowText(r)) appendUtf8(out, unicodeOf(code));
        out += '\n';
    }
    out += "cursor at row " + std::to_string(row_) + ", column " + std::to_string(column_) + "\n";
    for (const std::string& item : unhandled_) out += "unhandled: " + item + "\n";
    return out;
}

}  // namespace agendum
