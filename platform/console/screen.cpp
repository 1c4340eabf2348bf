#include "platform/console/screen.h"

#include <algorithm>
#include <cmath>

#include "platform/run_error.h"
#include "platform/text.h"

namespace agendum {

namespace {

// A real given to the console as an int within [low, high], or error 5.
int checkedNumber(float value, int low, int high) {
    // Values far out of range are refused before rounding, where an int could not hold them.
    if (!std::isfinite(value) || value < low - 1.0f || value > high + 1.0f) fail(ErrorNumber::IllegalFunctionCall);
    const int number = roundToInt(value);
    if (number < low || number > high) fail(ErrorNumber::IllegalFunctionCall);
    return number;
}

unsigned char attributeOf(int foreground, int background) {
    return static_cast<unsigned char>((foreground >= 16 ? 128 : 0) + 16 * (background % 8) + foreground % 16);
}

}  // namespace

Screen::Screen(int cursorRow, int cursorColumn, unsigned char attribute)
    : cursorRow_(std::clamp(cursorRow, 1, rows)),
      cursorColumn_(std::clamp(cursorColumn, 1, columns + 1)),
      attribute_(attribute) {
    for (Row& row : cells_) row.fill(Cell{' ', attribute});
    if (cursorRow_ == rows) {
        cursorRow_ = textRows;
        scrollBeforeOutput_ = true;
    }
}

void Screen::startOutput() {
    if (!scrollBeforeOutput_) return;
    scrollBeforeOutput_ = false;
    scrollUp();
}

void Screen::printText(std::string_view text) {
    const int room = columns + 1 - cursorColumn_;
    // A text that does not fit on the rest of the row starts the next one, unless it is at column 1.
    if (static_cast<int>(text.size()) > room && cursorColumn_ != 1) lineEnd();
    writeText(text);
}

void Screen::printLine(std::string_view text) {
    printText(text);
    lineEnd();
}

void Screen::writeText(std::string_view text) {
    const auto isControl = [](unsigned char code) { return code == 7 || code == 9 || code == 10 || code == 13; };
    for (std::size_t at = 0; at < text.size();) {
        const auto code = static_cast<unsigned char>(text[at++]);
        switch (code) {
        case 7:
            bell();
            break;
        case 9:
            do {
                writeCharacter(' ');
            } while ((cursorColumn_ - 1) % 8 != 0);
            break;
        case 10:
        case 13:
            lineEnd();
            break;
        default:
            writeCharacter(code);
            // The plain characters behind it that still fit on this row need none of its checks.
            Row& row = rowCells(cursorRow_);
            const std::size_t runStart = at;
            const int runColumn = cursorColumn_;
            while (at < text.size() && cursorColumn_ <= columns &&
                   !isControl(static_cast<unsigned char>(text[at]))) {
                row[cursorColumn_ - 1] = Cell{static_cast<unsigned char>(text[at++]), attribute_};
                ++cursorColumn_;
            }
            if (observer_ && at > runStart)
                observer_->cellsWritten(cursorRow_, runColumn, text.substr(runStart, at - runStart), attribute_);
        }
    }
}

void Screen::writeCharacter(unsigned char code) {
    startOutput();
    if (cursorColumn_ == columns + 1) lineEnd();
    rowCells(cursorRow_)[cursorColumn_ - 1] = Cell{code, attribute_};
    if (observer_) observer_->cellWritten(cursorRow_, cursorColumn_, code, attribute_);
    ++cursorColumn_;
}

void Screen::lineEnd() {
    startOutput();
    // From row 25 as from row 24, rows 1 to 24 move up and printing goes on at row 24.
    const bool scrolled = cursorRow_ >= textRows;
    if (scrolled) {
        scrollUp();
        cursorRow_ = textRows;
    } else {
        ++cursorRow_;
    }
    cursorColumn_ = 1;
    if (observer_) observer_->lineEnded(scrolled);
}

void Screen::scrollUp() {
    // The old top row becomes the new bottom row of the text area.
    topRow_ = (topRow_ + 1) % textRows;
    rowCells(textRows).fill(Cell{' ', attribute_});
}

void Screen::tabTo(float column) {
    // Any real is a column here: the aim wraps modulo 80, and anything below 1 aims at column 1.
    const double clamped = std::isfinite(column) ? std::clamp(static_cast<double>(column), -1.0, 1e9) : 1.0;
    const int n = roundToInt(clamped);
    const int target = (n < 1 ? 0 : n - 1) % columns;
    const int current = cursorColumn_ - 1;
    int blanks = target - current;
    // A tab to a column the cursor has passed lands on that column of the next row.
    if (current > target) {
        lineEnd();
        blanks = target;
    }
    if (blanks <= 0) return;
    writeCharacter(' ');
    // The target lies on this row, so the other blanks need none of writeCharacter's checks.
    Row& row = rowCells(cursorRow_);
    const int runColumn = cursorColumn_;
    for (int i = 1; i < blanks; ++i) row[cursorColumn_++ - 1] = Cell{' ', attribute_};
    static constexpr std::string_view rowOfBlanks =
        "                                                                                ";
    if (observer_ && blanks > 1)
        observer_->cellsWritten(cursorRow_, runColumn, rowOfBlanks.substr(0, blanks - 1), attribute_);
}

void Screen::setColours(float foreground, float background) {
    const int f = checkedNumber(foreground, 0, 31);
    const int b = checkedNumber(background, 0, 15);
    attribute_ = attributeOf(f, b);
}

int Screen::cellAttribute(float row, float column) const {
    const int r = checkedNumber(row, 1, rows);
    const int c = checkedNumber(column, 1, columns);
    return cell(r, c).attribute;
}

void Screen::moveCursor(int row, int column) {
    cursorRow_ = std::clamp(row, 1, rows);
    cursorColumn_ = std::clamp(column, 1, columns + 1);
    if (observer_) observer_->cursorMoved(cursorRow_, cursorColumn_);
}

void Screen::bell() {
    if (observer_) observer_->bellRung();
}

std::string Screen::rowText(int row) const {
    const Row& cells = rowCells(row);
    std::string text;
    for (const Cell& cell : cells) text += static_cast<char>(cell.code);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace agendum
