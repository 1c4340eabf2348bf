#include "platform/console/screen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/console/short_copy.h"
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
constexpr std::array<bool, 256> consoleControls = [] {
    std::array<bool, 256> controls{};
    controls[7] = controls[9] = controls[10] = controls[13] = true;
    return controls;
}();

// The first position from at, before limit, that holds a console control, or limit.
std::size_t cellRunEnd(const char* text, std::size_t at, std::size_t limit) {
#if defined(__SSE2__)
    // All four controls are below 14, which few characters of a text are: test for those first.
    const __m128i belowFourteen = _mm_set1_epi8(13);
    const auto lowBytes = [&](std::size_t from) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chunk, belowFourteen), chunk)));
    };
    const std::size_t start = at;
    while (at + 16 <= limit) {
        if (lowBytes(at) != 0) break;
        at += 16;
    }
    // The last 16 bytes of a run of 16 or more at once, overlapping the bytes already passed
    // (none of which is a control): no byte-by-byte tail.
    if (at < limit && at + 16 > limit && limit - start >= 16) {
        const unsigned low = lowBytes(limit - 16) >> (at - (limit - 16));
        if (low == 0) return limit;
        at += static_cast<std::size_t>(std::countr_zero(low));  // below 14: a control, or a cell
    }
    if (at + 8 <= limit) {
        const __m128i chunk = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + at));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chunk, belowFourteen), chunk)) & 0xff) == 0) at += 8;
    }
#endif
    while (at < limit && !consoleControls[static_cast<unsigned char>(text[at])]) ++at;
    return at;
}

// plainAscii, inlined where a line is printed.
[[gnu::always_inline]] inline bool allPrintable(const char* text, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // As signed bytes, 128 to 255 are negative: one comparison finds them and the controls.
    const __m128i space = _mm_set1_epi8(32);
    const __m128i erase = _mm_set1_epi8(127);
    const auto outsideMask = [&](__m128i chunk) {
        return _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(chunk, space), _mm_cmpeq_epi8(chunk, erase)));
    };
    const auto plainChunk = [&](std::size_t from) {
        return outsideMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from))) == 0;
    };
    for (; i + 16 <= size; i += 16)
        if (!plainChunk(i)) return false;
    // The rest of a text of 16 or more as its last 16 bytes, some of them checked twice.
    if (i < size && size >= 16) return plainChunk(size - 16);
    if (i + 8 <= size) {
        if ((outsideMask(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + i))) & 0xff) != 0) return false;
        i += 8;
    }
#endif
    for (; i < size; ++i)
        if (text[i] < 32 || text[i] >= 127) return false;
    return true;
}

// codes[i] with attribute into cells[i], for every i: 16, 8 and 4 at a time, then one by one.
[[gnu::always_inline]] inline void fillCells(Cell* cells, std::string_view codes, unsigned char attribute) {
    std::size_t i = 0;
    const std::size_t size = codes.size();
    const char* const from = codes.data();
#if defined(__SSE2__)
    static_assert(sizeof(Cell) == 2 && offsetof(Cell, attribute) == 1);
    const __m128i attributes = _mm_set1_epi8(static_cast<char>(attribute));
    auto* const out = reinterpret_cast<char*>(cells);
    // A lambda here may be left out of line by a whole-program build: the loop is written out.
    for (; i + 16 <= size; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(chunk, attributes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(chunk, attributes));
    }
    // The rest of 16 or more as the last 16, some cells written twice with the same values.
    if (i < size && size >= 16) {
        const std::size_t last = size - 16;
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * last), _mm_unpacklo_epi8(chunk, attributes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * last + 16), _mm_unpackhi_epi8(chunk, attributes));
        return;
    }
    if (i + 8 <= size) {
        const __m128i chunk = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(chunk, attributes));
        i += 8;
    }
    if (i + 4 <= size) {
        int four;
        std::memcpy(&four, from + i, 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), attributes));
        i += 4;
    }
#endif
    for (; i < size; ++i) cells[i] = Cell{static_cast<unsigned char>(from[i]), attribute};
}

// copyShort, and whether every byte copied is printable ASCII: each block loaded once for both.
[[gnu::always_inline]] inline bool copyPlain(char* to, const char* from, std::size_t size) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(32);
    const __m128i erase = _mm_set1_epi8(127);
    __m128i outside = _mm_setzero_si128();
    const auto check = [&](__m128i chunk) {
        outside = _mm_or_si128(outside, _mm_or_si128(_mm_cmplt_epi8(chunk, space), _mm_cmpeq_epi8(chunk, erase)));
    };
    const auto load16 = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)); };
    const auto store16 = [&](std::size_t at, __m128i chunk) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), chunk);
    };
    if (size >= 16) {
        std::size_t at = 0;
        for (; at + 16 <= size; at += 16) {
            const __m128i chunk = load16(at);
            check(chunk);
            store16(at, chunk);
        }
        // The rest as the last 16, some bytes moved twice.
        if (at < size) {
            const __m128i chunk = load16(size - 16);
            check(chunk);
            store16(size - 16, chunk);
        }
    } else if (size >= 8) {
        const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
        const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + size - 8));
        check(_mm_unpacklo_epi64(low, high));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + size - 8), high);
    } else if (size >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, from, 4);
        std::memcpy(&high, from + size - 4, 4);
        // The upper half blanks, which are printable.
        check(_mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(low)),
                                                    _mm_cvtsi32_si128(static_cast<int>(high))),
                                 space));
        std::memcpy(to, &low, 4);
        std::memcpy(to + size - 4, &high, 4);
    } else if (size > 0) {
        // One, two or three bytes as the first, middle and last, with a blank to make four, and
        // those four in every quarter of the block.
        const auto first = static_cast<unsigned char>(from[0]);
        const auto middle = static_cast<unsigned char>(from[size / 2]);
        const auto last = static_cast<unsigned char>(from[size - 1]);
        const int four = first | middle << 8 | last << 16 | ' ' << 24;
        check(_mm_set1_epi32(four));
        to[0] = static_cast<char>(first);
        to[size / 2] = static_cast<char>(middle);
        to[size - 1] = static_cast<char>(last);
    }
    return _mm_movemask_epi8(outside) == 0;
#else
    copyShort(to, from, size);
    return plainAscii(to, size);
#endif
}

// A row of blanks at to, so that a tab need not write its own.
[[gnu::always_inline]] inline void blankRow(char* to) {
    static constexpr char sixteenBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                               ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    for (int at = 0; at < Screen::columns; at += 16) std::memcpy(to + at, sixteenBlanks, 16);
}

unsigned char attributeOf(int foreground, int background) {
    return static_cast<unsigned char>((foreground >= 16 ? 128 : 0) + 16 * (background % 8) + foreground % 16);
}

}  // namespace

bool plainAscii(const char* text, std::size_t size) { return allPrintable(text, size); }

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
    for (std::size_t at = 0; at < text.size();) {
        const auto code = static_cast<unsigned char>(text[at]);
        if (!consoleControls[code]) {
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

template <bool plain>
void Screen::writeCells(std::string_view codes) {
    startOutput();
    const int column = cursorColumn_;
    const unsigned char attribute = attribute_;
    fillCells(rowCells(cursorRow_).data() + (column - 1), codes, attribute);
    cursorColumn_ = column + static_cast<int>(codes.size());
    if (!observer_) return;
    if constexpr (plain) {
        observer_->plainCellsWritten(cursorRow_, column, codes, attribute);
    } else {
        observer_->cellsWritten(cursorRow_, column, codes, attribute);
    }
}

void Screen::writeBlanks(int count) {
    static constexpr std::string_view rowOfBlanks =
        "                                                                                ";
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
    fillCells(rowCells(row).data() + (column - 1), codes, attribute);
    const bool scrolled = lineEndMove();
    if (observer_) observer_->plainCellsThenLineEnd(row, column, codes, attribute, scrolled);
}

void Screen::lineEnd() {
    startOutput();
    const bool scrolled = lineEndMove();
    if (observer_) observer_->lineEnded(scrolled);
}

void Screen::scrollUp() {
    // The old top row becomes the new bottom row of the text area.
    topRow_ = topRow_ + 1 == textRows ? 0 : topRow_ + 1;
    Row& row = rowCells(textRows);
#if defined(__SSE2__)
    static_assert(sizeof(Row) == 160);
    const __m128i blanks = _mm_set1_epi16(static_cast<short>(' ' | attribute_ << 8));
    for (int at = 0; at < 160; at += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(reinterpret_cast<char*>(row.data()) + at), blanks);
#else
    row.fill(Cell{' ', attribute_});
#endif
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
    const bool textPlain = copyPlain(run + length, text.data(), text.size());
    if (!textPlain && cellRunEnd(text.data(), 0, text.size()) != text.size()) return false;
    plain = plain && textPlain;
    length += text.size();
    column += static_cast<int>(text.size());
    return true;
}

}  // namespace

void Screen::printColumns(std::span<const std::string_view> texts, std::span<const float> tabColumns,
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
    std::string text;
    for (const Cell& cell : cells) text += static_cast<char>(cell.code);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace agendum
