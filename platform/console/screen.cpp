#include "platform/console/screen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/byte_scan.h"
#include "platform/run_error.h"
#include "platform/text.h"

namespace agendum {

namespace {

// A real given to the console as an int within [low, high], or error 5.
int numberInRange(float value, int low, int high) {
    // Values far out of range are refused before rounding, where an int could not hold them.
    if (!std::isfinite(value) || value < low - 1.0f || value > high + 1.0f) fail(ErrorNumber::IllegalFunctionCall);
    const int number = roundToInt(value);
    if (number < low || number > high) fail(ErrorNumber::IllegalFunctionCall);
    return number;
}

// Bell, tab, line feed and carriage return: the codes that are no cells.
constexpr LowByteSet consoleControls = lowByteSet({7, 9, 10, 13});

// The first position from at, before limit, that holds a console control, or limit.
[[gnu::always_inline]] inline std::size_t cellRunEnd(const char* text, std::size_t at, std::size_t limit) {
    return findInSet(text, at, limit, consoleControls);
}

constexpr std::string_view rowOfBlanks = "                                                                                ";
static_assert(rowOfBlanks.size() == Screen::columns);

// A row of blanks at to, so that a tab need not write its own.
[[gnu::always_inline]] inline void blankRow(char* to) { std::memcpy(to, rowOfBlanks.data(), Screen::columns); }

unsigned char attributeOf(int foreground, int background) {
    return static_cast<unsigned char>((foreground >= 16 ? 128 : 0) + 16 * (background % 8) + foreground % 16);
}

}  // namespace

bool plainAscii(const char* text, std::size_t size) { return allPrintable(text, size); }

Screen::Screen(int cursorRow, int cursorColumn, unsigned char attribute)
    : cursorRow_(std::clamp(cursorRow, 1, rows)),
      cursorColumn_(std::clamp(cursorColumn, 1, columns + 1)),
      attribute_(attribute) {
    attributeRow_.fill(attribute);
    for (Row& row : cells_) {
        row.codes.fill(' ');
        row.attributes = attributeRow_;
        row.sameAttribute = attribute;
    }
    if (cursorRow_ == rows) {
        cursorRow_ = textRows;
        scrollBeforeOutput_ = true;
    }
}

inline void Screen::startOutput() {
    if (scrollBeforeOutput_) [[unlikely]]
        scrollBeforeFirstOutput();
}

void Screen::scrollBeforeFirstOutput() {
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
    for (std::size_t at = 0; at < text.size();) {
        const auto code = static_cast<unsigned char>(text[at]);
        if (!consoleControls.members[code]) {
            // The characters from here to the next control or the row's end, as one run.
            startOutput();
            if (cursorColumn_ == columns + 1) lineEnd();
            const std::size_t limit = std::min(text.size(), at + static_cast<std::size_t>(columns + 1 - cursorColumn_));
            // Mostly the whole run is printable ASCII: one scan shows it has no control and
            // spares the terminal's a look of its own.
            if (allPrintable(text.data() + at, limit - at)) {
                writeCells<true>(text.substr(at, limit - at));
                at = limit;
                continue;
            }
            const std::size_t end = cellRunEnd(text.data(), at + 1, limit);
            writeCells<false>(text.substr(at, end - at));
            at = end;
            continue;
        }
        ++at;
        switch (code) {
        case 7:
            bell();
            break;
        case 9:
            // Blanks up to the next column 1 more than a multiple of 8, at least one, on a row
            // that has room for them: a full row ends first.
            startOutput();
            if (cursorColumn_ == columns + 1) lineEnd();
            writeBlanks(8 - (cursorColumn_ - 1) % 8);
            break;
        default:  // 10 and 13
            lineEnd();
        }
    }
}

inline void Screen::fillRun(Row& row, int index, std::string_view codes) {
    copyShort(row.codes.data() + index, codes.data(), codes.size());
    setAttributes(row, index, codes.size());
}

inline void Screen::setAttributes(Row& row, int index, std::size_t count) {
    if (row.sameAttribute == attribute_) return;
    if (row.sameAttribute >= 0) std::memset(row.attributes.data(), row.sameAttribute, columns);
    copyShort(reinterpret_cast<char*>(row.attributes.data()) + index, reinterpret_cast<const char*>(attributeRow_.data()),
              count);
    row.sameAttribute = -1;
}

template <bool plain>
void Screen::writeCells(std::string_view codes) {
    startOutput();
    const int column = cursorColumn_;
    const unsigned char attribute = attribute_;
    fillRun(rowCells(cursorRow_), column - 1, codes);
    cursorColumn_ = column + static_cast<int>(codes.size());
    if (!observer_) return;
    if constexpr (plain) {
        observer_->plainCellsWritten(cursorRow_, column, codes, attribute);
    } else {
        observer_->cellsWritten(cursorRow_, column, codes, attribute);
    }
}

void Screen::writeBlanks(int count) {
    writeCells<true>(rowOfBlanks.substr(0, static_cast<std::size_t>(count)));
}

inline bool Screen::lineEndMove() {
    // From row 25 as from row 24, rows 1 to 24 move up and printing goes on at row 24.
    const bool scrolled = cursorRow_ >= textRows;
    if (scrolled) {
        scrollUp();
        cursorRow_ = textRows;
    } else {
        ++cursorRow_;
    }
    cursorColumn_ = 1;
    return scrolled;
}

inline void Screen::plainCellsThenLineEnd(std::string_view codes) {
    startOutput();
    const int row = cursorRow_;
    const int column = cursorColumn_;
    const unsigned char attribute = attribute_;
    fillRun(rowCells(row), column - 1, codes);
    lineEndMove();
    if (observer_) observer_->plainCellsThenLineEnd(row, column, codes, attribute);
}

void Screen::lineEnd() {
    startOutput();
    const bool scrolled = lineEndMove();
    if (observer_) observer_->lineEnded(scrolled);
}

inline void Screen::scrollUp() {
    // The old top row becomes the new bottom row of the text area.
    Row& row = cells_[static_cast<std::size_t>(topRow_)];
    topRow_ = topRow_ + 1 == textRows ? 0 : topRow_ + 1;
    std::memset(row.codes.data(), ' ', columns);
    row.sameAttribute = attribute_;
}

inline int Screen::tabTarget(float column) {
    if (column >= 1 && column <= columns) {
        const int whole = static_cast<int>(column);
        if (static_cast<float>(whole) == column) return whole - 1;  // the usual whole column needs no rounding
    }
    // Any real is a column here: the aim wraps modulo 80, and anything below 1 aims at column 1.
    const double clamped = std::isfinite(column) ? std::clamp(static_cast<double>(column), -1.0, 1e9) : 1.0;
    const int n = roundToInt(clamped);
    return (n < 1 ? 0 : n - 1) % columns;
}

void Screen::tabTo(float column) {
    const int target = tabTarget(column);
    const int current = cursorColumn_ - 1;
    int blanks = target - current;
    // A tab to a column the cursor has passed lands on that column of the next row.
    if (current > target) {
        lineEnd();
        blanks = target;
    }
    if (blanks > 0) writeBlanks(blanks);
}

namespace {

// A text that fits on the rest of the row, behind the run; false, with nothing gathered, when it
// holds a console control.
[[gnu::always_inline]] inline bool gatherFitting(char* run, std::size_t& length, int& column, bool& plain,
                                                 std::string_view text) {
    const bool textPlain = copyPrintable(run + length, text.data(), text.size());
    if (!textPlain && cellRunEnd(text.data(), 0, text.size()) != text.size()) return false;
    plain = plain && textPlain;
    length += text.size();
    column += static_cast<int>(text.size());
    return true;
}

}  // namespace

void Screen::printColumns(std::span<const std::string_view> texts, std::span<const float> tabColumns,
                          bool lineEndAfter) {
    // The daily pass's line: a when, a tab and a message, then a line end.
    if (texts.size() == 2 && tabColumns.size() == 1 && lineEndAfter) {
        printUsualLine(texts.data(), tabColumns.data());
        return;
    }
    printColumnsGathered(texts, tabColumns, lineEndAfter);
}

void Screen::keepTabThenUsualLine(const std::string_view* texts, const float* tabColumn) {
    lastTabBits_ = std::bit_cast<std::uint32_t>(*tabColumn);
    lastTabIndex_ = tabTarget(*tabColumn);
    printUsualLine(texts, tabColumn);
}

void Screen::printUsualLine(const std::string_view* texts, const float* tabColumn) {
    // Mostly the column of the last tab, whose aim is kept.
    if (std::bit_cast<std::uint32_t>(*tabColumn) != lastTabBits_) [[unlikely]] {
        keepTabThenUsualLine(texts, tabColumn);
        return;
    }
    const std::string_view first = texts[0];
    const std::string_view second = texts[1];
    const int start = cursorColumn_ - 1;
    const int target = lastTabIndex_;
    // The first text ends at the tab's column at most (so it fits), the second fits the row; the
    // rows that move up before the first output are the general way's, which calls on its way.
    if (scrollBeforeOutput_ || target < start || first.size() > static_cast<std::size_t>(target - start) ||
        second.size() > static_cast<std::size_t>(columns - target) || !allPrintable(first.data(), first.size()) ||
        !allPrintable(second.data(), second.size())) {
        printColumnsGathered({texts, 2}, {tabColumn, 1}, true);
        return;
    }
    Row& row = rowCells(cursorRow_);
    char* const codes = row.codes.data();
    const int firstEnd = start + static_cast<int>(first.size());
    const std::size_t length = static_cast<std::size_t>(target - start) + second.size();
    // The tab's blanks: mostly as 16 from the line's start, which the two texts then overwrite
    // in part, where the tab's column is within them and the line at least that long.
    if (target - start <= 16 && length >= 16) {
        copyShort(codes + start, rowOfBlanks.data(), 16);
    } else {
        copyShort(codes + firstEnd, rowOfBlanks.data(), static_cast<std::size_t>(target - firstEnd));
    }
    copyShort(codes + start, first.data(), first.size());
    copyShort(codes + target, second.data(), second.size());
    setAttributes(row, start, length);
    const int rowNumber = cursorRow_;
    lineEndMove();
    if (observer_) observer_->plainCellsThenLineEnd(rowNumber, start + 1, std::string_view(codes + start, length), attribute_);
}

void Screen::printColumnsGathered(std::span<const std::string_view> texts, std::span<const float> tabColumns,
                                  bool lineEndAfter) {
    // Each row's cells are gathered into one run, with the line ends of the fit rule, the row's
    // end and the tabs between, as printText and tabTo would write them; a plain run and its line
    // end are one change. From the first text holding a console control on, the texts and tabs
    // go through printText and tabTo. Behind what is gathered the run holds blanks, which the
    // blanks of a tab take as they are.
    char run[columns];
    blankRow(run);
    std::size_t length = 0;
    int column = cursorColumn_;
    bool plain = true;
    // The first row, where the usual line ends, with no call until it is complete.
    std::size_t i = 0;
    bool tabNext = false;
    for (; i < texts.size(); ++i) {
        const std::string_view text = texts[i];
        if (text.size() > static_cast<std::size_t>(columns + 1 - column)) break;
        if (!gatherFitting(run, length, column, plain, text)) break;
        if (i >= tabColumns.size()) continue;
        const int target = tabTarget(tabColumns[i]);
        if (column - 1 > target) {
            tabNext = true;
            break;
        }
        length += static_cast<std::size_t>(target - (column - 1));
        column = target + 1;
    }
    if (i == texts.size() && lineEndAfter && plain) {
        plainCellsThenLineEnd(std::string_view(run, length));
        return;
    }
    GatheredRow gathered{run, length, column, plain};
    printColumnsOnward(texts, tabColumns, lineEndAfter, i, tabNext, gathered);
}

void Screen::printColumnsOnward(std::span<const std::string_view> texts, std::span<const float> tabColumns,
                                bool lineEndAfter, std::size_t i, bool tabNext, GatheredRow& gathered) {
    char* const run = gathered.run;
    std::size_t& length = gathered.length;
    int& column = gathered.column;
    bool& plain = gathered.plain;
    const auto writeRun = [&] {
        if (length == 0) return;
        if (plain) {
            writeCells<true>(std::string_view(run, length));
        } else {
            writeCells<false>(std::string_view(run, length));
        }
        blankRow(run);
        length = 0;
        plain = true;
    };
    const auto nextRow = [&] {
        if (plain) {
            plainCellsThenLineEnd(std::string_view(run, length));
            blankRow(run);
            length = 0;
        } else {
            writeRun();
            lineEnd();
        }
        column = 1;
    };
    for (; i < texts.size(); ++i) {
        if (!tabNext && texts[i].size() <= static_cast<std::size_t>(columns + 1 - column)) {
            if (!gatherFitting(run, length, column, plain, texts[i])) break;
        } else if (!tabNext) {
            const std::string_view text = texts[i];
            const bool textPlain = allPrintable(text.data(), text.size());
            if (!textPlain && cellRunEnd(text.data(), 0, text.size()) != text.size()) break;
            // A text longer than the rest of the row starts the next, and goes on at column 1
            // of the rows after.
            if (text.size() > static_cast<std::size_t>(columns + 1 - column) && column != 1) nextRow();
            for (std::size_t at = 0; at < text.size();) {
                if (column == columns + 1) nextRow();
                const std::size_t part = std::min(text.size() - at, static_cast<std::size_t>(columns + 1 - column));
                copyShort(run + length, text.data() + at, part);
                length += part;
                plain = plain && textPlain;
                column += static_cast<int>(part);
                at += part;
            }
        }
        tabNext = false;
        if (i >= tabColumns.size()) continue;
        const int target = tabTarget(tabColumns[i]);
        // A tab to a column the cursor has passed lands on that column of the next row.
        if (column - 1 > target) nextRow();
        length += static_cast<std::size_t>(target - (column - 1));
        column = target + 1;
    }
    if (i == texts.size() && lineEndAfter) {
        if (plain) {
            plainCellsThenLineEnd(std::string_view(run, length));
            return;
        }
        writeRun();
        lineEnd();
        return;
    }
    writeRun();
    for (; i < texts.size(); ++i) {
        printText(texts[i]);
        if (i < tabColumns.size()) tabTo(tabColumns[i]);
    }
    if (lineEndAfter) lineEnd();
}

void Screen::setColours(float foreground, float background) {
    const int f = numberInRange(foreground, 0, 31);
    const int b = numberInRange(background, 0, 15);
    attribute_ = attributeOf(f, b);
    attributeRow_.fill(attribute_);
}

int Screen::cellAttribute(float row, float column) const {
    const int r = numberInRange(row, 1, rows);
    const int c = numberInRange(column, 1, columns);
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
    std::string text(cells.codes.data(), cells.codes.size());
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace agendum
