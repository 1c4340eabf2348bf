#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/screen_size.h"

namespace agendum {

struct Cell {
    unsigned char code = ' ';
    unsigned char attribute = 7;
};

// Whether every byte is printable ASCII (32 to 126): no console control, and a character that
// is itself in code page 437, UTF-8 and ASCII alike.
bool plainAscii(const char* text, std::size_t size);

// Told of every visible change, in order, so a terminal can show what the model holds.
struct ScreenObserver {
    virtual ~ScreenObserver() = default;
    // A character was written at (row, column) with attribute; the cursor moved past it.
    virtual void cellWritten(int row, int column, unsigned char code, unsigned char attribute) = 0;
    // A run of characters written from (row, column) on, all on that row with one attribute.
    virtual void cellsWritten(int row, int column, std::string_view codes, unsigned char attribute) {
        for (unsigned char code : codes) cellWritten(row, column++, code, attribute);
    }
    // The same, when every code is printable ASCII (32 to 126), so the codes need no second look.
    virtual void plainCellsWritten(int row, int column, std::string_view codes, unsigned char attribute) {
        cellsWritten(row, column, codes, attribute);
    }
    // A line end; scrolled is true when rows 1 to 24 moved up instead of the cursor.
    virtual void lineEnded(bool scrolled) = 0;
    // plainCellsWritten (none for no codes), then lineEnded: the usual row of a line in one call.
    // The line end of row 24 or 25 is the one that scrolls.
    virtual void plainCellsThenLineEnd(int row, int column, std::string_view codes, unsigned char attribute) {
        if (!codes.empty()) plainCellsWritten(row, column, codes, attribute);
        lineEnded(row >= screenRows - 1);
    }
    virtual void bellRung() = 0;
    virtual void cursorMoved(int row, int column) = 0;
};

// The 25 x 80 text screen: cells, cursor, and the print, line end, tab, scroll and colour rules.
class Screen {
public:
    static constexpr int rows = screenRows;
    static constexpr int columns = screenColumns;
    static constexpr int textRows = screenRows - 1;

    // Every cell starts as a blank in attribute. A cursor on row 25 goes to row 24, and rows 1
    // to 24 move up before the first output, so printing begins on a fresh row 24.
    explicit Screen(int cursorRow = 1, int cursorColumn = 1, unsigned char attribute = 7);

    void setObserver(ScreenObserver* observer) { observer_ = observer; }

    // The fit rule, then each character; 7, 9, 10 and 13 are console controls, other codes are cells.
    void printText(std::string_view text);
    void printLine(std::string_view text);
    void lineEnd();
    void tabTo(float column);
    // Each text printed and followed by a tab to the column of the same index, where there is
    // one; then a line end when lineEndAfter. The same as those calls one by one.
    void printColumns(std::span<const std::string_view> texts, std::span<const float> tabColumns, bool lineEndAfter);
    // Foreground 0 to 31, background 0 to 15, else RunError 5.
    void setColours(float foreground, float background);
    // Row 1 to 25, column 1 to 80, else RunError 5.
    int cellAttribute(float row, float column) const;
    // Writes the characters without the fit rule (the line editor's echo and prompts).
    void writeText(std::string_view text);
    // Row 1 to 25, column 1 to 81 (values outside are clamped).
    void moveCursor(int row, int column);
    void bell();

    int cursorRow() const { return cursorRow_; }
    // 81 when the row is full.
    int cursorColumn() const { return cursorColumn_; }
    unsigned char attribute() const { return attribute_; }
    // Row 1 to 25, column 1 to 80.
    Cell cell(int row, int column) const {
        const Row& cells = rowCells(row);
        const unsigned char attribute =
            cells.sameAttribute >= 0 ? static_cast<unsigned char>(cells.sameAttribute) : cells.attributes[column - 1];
        return {static_cast<unsigned char>(cells.codes[column - 1]), attribute};
    }
    // The CP437 characters of a row, trailing blanks removed.
    std::string rowText(int row) const;

private:
    // A row's codes and attributes each in a block of their own: a run of codes is the text a
    // terminal is sent, and the attributes of a run are one value. A row takes 256 bytes, so that
    // its place is found by a shift.
    struct alignas(256) Row {
        std::array<char, columns> codes;
        std::array<unsigned char, columns> attributes;
        // The attribute of every cell of the row, -1 when they differ: a run in it writes none.
        // While it is not -1, attributes may hold older values, written out only when a run in
        // another attribute comes, so that a scroll writes no attributes.
        int sameAttribute = -1;
    };
    // The attributes of count cells from index on as the current one.
    [[gnu::always_inline]] inline void setAttributes(Row& row, int index, std::size_t count);
    // A row's run of codes being gathered, blank behind its length, and the column after it.
    struct GatheredRow {
        char* run;
        std::size_t length;
        int column;
        bool plain;
    };
    // printColumns of the usual line, two texts and one tab column with a line end after: when
    // both texts are plain ASCII, the first ends by the tab's column and the second fits the row,
    // their codes go straight into the row; otherwise printColumnsGathered. Its other turns (a
    // new tab column, rows to move up first) end in a call, so that the usual line makes none.
    [[gnu::noinline]] void printUsualLine(const std::string_view* texts, const float* tabColumn);
    // The tab's column kept as the last one's, then printUsualLine.
    [[gnu::noinline]] void keepTabThenUsualLine(const std::string_view* texts, const float* tabColumn);
    // printColumns the general way: the first row gathered, the rest by printColumnsOnward.
    [[gnu::noinline]] void printColumnsGathered(std::span<const std::string_view> texts,
                                                std::span<const float> tabColumns, bool lineEndAfter);
    // printColumns from text i on (from its tab when tabNext), after the gathered first row; out
    // of line, so that the usual line pays nothing for it.
    [[gnu::noinline]] void printColumnsOnward(std::span<const std::string_view> texts, std::span<const float> tabColumns,
                            bool lineEndAfter, std::size_t i, bool tabNext, GatheredRow& gathered);
    // Cells of codes from the cursor on, all on its row, in the current attribute; plain when
    // every code is printable ASCII.
    template <bool plain>
    void writeCells(std::string_view codes);
    void writeBlanks(int count);
    // codes from the index's cell of row on, in the current attribute.
    [[gnu::always_inline]] inline void fillRun(Row& row, int index, std::string_view codes);
    // These are defined, and used, in screen.cpp only.
    // writeCells<true> of codes, then lineEnd, reported to the observer as one change.
    [[gnu::always_inline]] inline void plainCellsThenLineEnd(std::string_view codes);
    // The cursor's move of a line end; whether rows 1 to 24 moved up instead.
    [[gnu::always_inline]] inline bool lineEndMove();
    // The column a tab to column aims at, less 1 (0 to 79).
    [[gnu::always_inline]] static inline int tabTarget(float column);
    [[gnu::always_inline]] inline void scrollUp();
    // Rows 1 to 24 move up before the first output when the cursor started on row 25.
    [[gnu::always_inline]] inline void startOutput();
    [[gnu::noinline]] void scrollBeforeFirstOutput();
    // Rows 1 to 24 are a ring starting at topRow_, so a scroll touches one row only.
    Row& rowCells(int row) { return cells_[ringIndex(row)]; }
    const Row& rowCells(int row) const { return cells_[ringIndex(row)]; }
    // topRow_ is 0 to 23 and row 1 to 24 (or 25): one wrap at most, no division.
    int ringIndex(int row) const {
        const int index = topRow_ + row - 1;
        return row == rows ? rows - 1 : index >= textRows ? index - textRows : index;
    }

    std::array<Row, rows> cells_{};
    int topRow_ = 0;
    bool scrollBeforeOutput_ = false;
    int cursorRow_;
    int cursorColumn_;
    unsigned char attribute_;
    // attribute_ in every place, for copying into a run's attributes.
    std::array<unsigned char, columns> attributeRow_;
    // The last tab's column, as its bits, and tabTarget of it.
    std::uint32_t lastTabBits_ = 0x3f800000;  // 1.0f
    int lastTabIndex_ = 0;
    ScreenObserver* observer_ = nullptr;
};

}  // namespace agendum
