#include "platform/console/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/run_error.h"
#include "tests/support/test_support.h"

namespace agendum {
namespace {

std::pair<int, int> cursorOf(const Screen& screen) { return {screen.cursorRow(), screen.cursorColumn()}; }

TEST(Screen, TabTo) {
    struct Case { int fromColumn, column, row, landsAt; } cases[] = {
        {1, 13, 1, 13}, {13, 13, 1, 13},  // blanks up to it; already there
        {14, 13, 2, 13}, {81, 13, 2, 13}, // passed, or the row is full: same column, next row
        {1, 93, 1, 13}, {1, 0, 1, 1},     // wraps modulo 80; below 1 aims at 1
        {1, -7, 1, 1}, {1, 80, 1, 80}, {1, 81, 1, 1},
    };
    for (const Case& c : cases) {
        Screen screen;
        screen.printText(std::string(c.fromColumn - 1, 'x'));
        screen.tabTo(static_cast<float>(c.column));
        EXPECT_EQ(cursorOf(screen), std::pair(c.row, c.landsAt)) << c.fromColumn << " -> " << c.column;
        // The gap is blanks, and nothing of it spills onto a row it does not reach.
        const std::string row = screen.rowText(c.row) + std::string(80, ' ');
        EXPECT_EQ(row.substr(0, c.landsAt - 1), c.row == 1 ? std::string(c.fromColumn - 1, 'x') + std::string(c.landsAt - c.fromColumn, ' ')
                                                           : std::string(c.landsAt - 1, ' '))
            << c.fromColumn << " -> " << c.column;
    }
}

TEST(Screen, TabRoundsHalvesToEven) {
    struct Case { float column; int landsAt; } cases[] = {{12.5f, 12}, {13.5f, 14}, {13.4f, 13}, {0.5f, 1}};
    for (const Case& c : cases) {
        Screen screen;
        screen.tabTo(c.column);
        EXPECT_EQ(screen.cursorColumn(), c.landsAt) << c.column;
    }
}

TEST(Screen, TextThatDoesNotFitStartsTheNextRow) {
    struct Case { int fromColumn, length, startRow, startColumn, endRow, endColumn; } cases[] = {
        {13, 68, 1, 13, 1, 81},   // fills the row to column 80
        {13, 69, 2, 1, 2, 70},    // one too many: moved as a whole
        {1, 80, 1, 1, 1, 81},
        {1, 100, 1, 1, 2, 21},    // longer than a row from column 1: wraps in place
        {81, 1, 2, 1, 2, 2},      // full row: the next character starts the next row
        {40, 0, 1, 40, 1, 40},    // the empty text changes nothing
    };
    for (const Case& c : cases) {
        Screen screen;
        screen.printText(std::string(c.fromColumn - 1, '-'));
        std::string text;
        for (int i = 0; i < c.length; ++i) text += static_cast<char>('A' + i % 26);
        screen.printText(text);
        EXPECT_EQ(cursorOf(screen), std::pair(c.endRow, c.endColumn)) << c.fromColumn << "+" << c.length;
        if (c.length > 0) {
            EXPECT_EQ(screen.cell(c.startRow, c.startColumn).code, 'A') << c.fromColumn << "+" << c.length;
        }
    }
}

TEST(Screen, WriteTextWrapsWithoutMovingTheText) {
    Screen screen;
    screen.printText(std::string(74, '-'));
    screen.writeText("abcdefghij");
    EXPECT_EQ(screen.rowText(1), std::string(74, '-') + "abcdef");
    EXPECT_EQ(screen.rowText(2), "ghij");
}

TEST(Screen, LineEnds) {
    struct Case { int fromColumn; std::string text; int row; } cases[] = {
        {1, "", 2},                     // printLine of nothing ends the row
        {1, "abc", 2},
        {1, std::string(80, 'x'), 2},   // a full row then a line end: no empty row
        {13, std::string(68, 'x'), 2},
        {13, std::string(69, 'x'), 3},
    };
    for (const Case& c : cases) {
        Screen screen;
        screen.printText(std::string(c.fromColumn - 1, '-'));
        screen.printLine(c.text);
        EXPECT_EQ(cursorOf(screen), std::pair(c.row, 1)) << c.fromColumn << "+" << c.text.size();
    }
}

TEST(Screen, ControlCharacters) {
    struct Case { std::string text; std::string row1, row2; int column, bells; } cases[] = {
        {"a\tb", "a       b", "", 10, 0},
        {"12345678\tb", "12345678        b", "", 18, 0},   // at least one blank
        {std::string(79, '-') + "\tb", std::string(79, '-'), "b", 2, 0},  // the blank fills column 80
        {"a\rb", "a", "b", 2, 0},
        {"a\nb", "a", "b", 2, 0},
        {"a\ab", "ab", "", 3, 1},                          // the bell is no cell
        {"\x01\x1b\x7f\xf0", "\x01\x1b\x7f\xf0", "", 5, 0},  // other codes are cells
    };
    struct Bells : ScreenObserver {
        int rung = 0;
        void cellWritten(int, int, unsigned char, unsigned char) override {}
        void lineEnded(bool) override {}
        void bellRung() override { ++rung; }
        void cursorMoved(int, int) override {}
    };
    for (const Case& c : cases) {
        Screen screen;
        Bells bells;
        screen.setObserver(&bells);
        screen.printText(c.text);
        EXPECT_EQ(screen.rowText(1), c.row1) << testing::PrintToString(c.text);
        EXPECT_EQ(screen.rowText(2), c.row2) << testing::PrintToString(c.text);
        EXPECT_EQ(screen.cursorColumn(), c.column) << testing::PrintToString(c.text);
        EXPECT_EQ(bells.rung, c.bells) << testing::PrintToString(c.text);
    }
}

TEST(Screen, LineEndOnTheBottomRowsScrollsTheTextArea) {
    struct Case { int fromRow; } cases[] = {{24}, {25}};
    for (const Case& c : cases) {
        Screen screen;
        for (int row = 1; row <= 25; ++row) {
            screen.moveCursor(row, 1);
            screen.printText("row " + std::to_string(row));
        }
        screen.setColours(4, 1);
        screen.moveCursor(c.fromRow, 9);
        screen.lineEnd();
        EXPECT_EQ(cursorOf(screen), std::pair(24, 1)) << c.fromRow;
        for (int row = 1; row <= 23; ++row) EXPECT_EQ(screen.rowText(row), "row " + std::to_string(row + 1));
        EXPECT_EQ(screen.rowText(24), "");
        EXPECT_EQ(screen.cell(24, 80).attribute, 0x14);  // blanks in the current colours
        EXPECT_EQ(screen.rowText(25), "row 25");
    }
}

TEST(Screen, ManyLinesKeepTheLastTwentyFour) {
    Screen screen(1, 1);
    const int lines = 5000;
    for (int i = 1; i <= lines; ++i) screen.printLine("line " + std::to_string(i));
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(screen.rowText(row), "line " + std::to_string(lines - 23 + row));
    EXPECT_EQ(screen.rowText(24), "");
    EXPECT_EQ(cursorOf(screen), std::pair(24, 1));
}

TEST(Screen, StartOnRow25PrintsOnAFreshRow24) {
    Screen screen(25, 1);
    EXPECT_EQ(screen.cursorRow(), 24);
    screen.printText("first");
    EXPECT_EQ(screen.rowText(24), "first");
    EXPECT_EQ(screen.rowText(25), "");
}

TEST(Screen, SetColours) {
    struct Case { float foreground, background; int error, attribute; } cases[] = {
        {31, 15, 0, 255}, {7, 0, 0, 7}, {16, 0, 0, 128}, {14, 9, 0, 0x1E}, {0.5f, 1.5f, 0, 0x20},
        {32, 0, 5, 0}, {7, 16, 5, 0}, {-1, 0, 5, 0}, {7, -1, 5, 0}, {31.5f, 0, 5, 0}, {1e30f, 0, 5, 0},
    };
    for (const Case& c : cases) {
        Screen screen;
        EXPECT_EQ(errorOf([&] { screen.setColours(c.foreground, c.background); }), c.error)
            << c.foreground << "," << c.background;
        if (c.error != 0) continue;
        screen.printText("x");
        screen.tabTo(4);
        EXPECT_EQ(screen.attribute(), c.attribute);
        for (int column = 1; column <= 3; ++column) {
            EXPECT_EQ(screen.cellAttribute(1, static_cast<float>(column)), c.attribute) << column;
        }
        EXPECT_EQ(screen.cellAttribute(1, 4), 7);  // nothing repainted beyond what was written
    }
}

TEST(Screen, CellAttributeRange) {
    struct Case { float row, column; int error; } cases[] = {
        {1, 1, 0}, {25, 80, 0}, {0, 1, 5}, {26, 1, 5}, {1, 0, 5}, {1, 81, 5}, {0.4f, 1, 5}, {25.4f, 1, 0},
    };
    for (const Case& c : cases) {
        Screen screen(1, 1, 0x1E);
        int attribute = -1;
        EXPECT_EQ(errorOf([&] { attribute = screen.cellAttribute(c.row, c.column); }), c.error) << c.row << "," << c.column;
        if (c.error == 0) {
            EXPECT_EQ(attribute, 0x1E);
        }
    }
}

// Every change the screen reports, in order, with where and in which attribute.
struct RecordedChanges : ScreenObserver {
    std::string log;
    void cellWritten(int row, int column, unsigned char code, unsigned char attribute) override {
        cellsWritten(row, column, std::string(1, static_cast<char>(code)), attribute);
    }
    void cellsWritten(int row, int column, std::string_view codes, unsigned char attribute) override {
        // Adjacent runs are joined: how the characters are split into runs is not a change.
        const std::string head = std::to_string(attribute) + "@";
        if (nextRow == row && nextColumn == column && nextAttribute == attribute) {
            log += codes;
        } else {
            log += "|" + head + std::to_string(row) + "," + std::to_string(column) + ":" + std::string(codes);
        }
        nextRow = row;
        nextColumn = column + static_cast<int>(codes.size());
        nextAttribute = attribute;
    }
    void lineEnded(bool scrolled) override { log += scrolled ? "|scroll" : "|end"; nextRow = 0; }
    void bellRung() override { log += "|bell"; nextRow = 0; }
    void cursorMoved(int row, int column) override { log += "|move" + std::to_string(row) + "," + std::to_string(column); nextRow = 0; }
    int nextRow = 0, nextColumn = 0, nextAttribute = -1;
};

// Every cell of the screen written in other colours, a character of its own in each row, so that
// a cell written that should not be shows; the cursor then goes to (row, column).
void fillEveryRow(Screen& screen, int row, int column) {
    screen.setColours(2, 4);
    for (int r = 1; r <= Screen::rows; ++r) {
        screen.moveCursor(r, 1);
        screen.writeText(std::string(Screen::columns, static_cast<char>('A' + r)));
    }
    screen.moveCursor(row, column);
}

// printColumns from (fromRow, fromColumn), against the same printText and tabTo calls one by one:
// the screen, the cursor and what the observer hears must be the same. On a screen filled, the
// cells that neither writes keep what they held.
void expectSameAsOneByOne(int fromRow, int fromColumn, const std::vector<std::string_view>& texts,
                          const std::vector<float>& tabs, bool lineEnd, const std::string& what, bool filled = false) {
    Screen gathered(fromRow, fromColumn, 7), oneByOne(fromRow, fromColumn, 7);
    if (filled) {
        fillEveryRow(gathered, fromRow, fromColumn);
        fillEveryRow(oneByOne, fromRow, fromColumn);
    }
    gathered.setColours(14, 1);
    oneByOne.setColours(14, 1);
    RecordedChanges gatheredChanges, oneByOneChanges;
    gathered.setObserver(&gatheredChanges);
    oneByOne.setObserver(&oneByOneChanges);
    gathered.printColumns(texts, tabs, lineEnd);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        oneByOne.printText(texts[i]);
        if (i < tabs.size()) oneByOne.tabTo(tabs[i]);
    }
    if (lineEnd) oneByOne.printLine("");
    EXPECT_EQ(gatheredChanges.log, oneByOneChanges.log) << what;
    EXPECT_EQ(cursorOf(gathered), cursorOf(oneByOne)) << what;
    for (int row = 1; row <= Screen::rows; ++row)
        for (int column = 1; column <= Screen::columns; ++column) {
            const Cell got = gathered.cell(row, column);
            const Cell expected = oneByOne.cell(row, column);
            if (got.code == expected.code && got.attribute == expected.attribute) continue;
            ADD_FAILURE() << what << ": cell " << row << "," << column << " is " << int{got.code} << "/"
                          << int{got.attribute} << ", not " << int{expected.code} << "/" << int{expected.attribute};
            return;
        }
}

// printColumns gathers what lands on one row into one run, and hands a plain run over with its
// line end; a text with a console control and all after it go one by one.
TEST(Screen, PrintColumnsIsTheCallsOneByOne) {
    const std::string m27(27, 'm'), m28(28, 'm'), m68(68, 'e'), m69(69, 'n'), m80(80, 'w'), m90(90, 'v'),
        m200(200, 'l');
    struct Case {
        int fromColumn;
        std::vector<std::string> texts;
        std::vector<float> tabs;
        bool lineEnd;
    } cases[] = {
        {1, {"12-25", "Holiday", "Y", "12-20"}, {13, 40, 44, 79}, true},
        {1, {"01", m27, "M", "DM"}, {13, 40, 44, 79}, true},
        {1, {"01", m28, "M", "DM"}, {13, 40, 44, 79}, true},  // the kind goes to the next row
        {1, {"1234567890123", "x"}, {13}, true},              // a when of 13 pushes the message down
        {1, {"DAILY", m68}, {13}, true},                      // ends exactly at column 80
        {1, {"DAILY", m69}, {13}, true},                      // one more does not fit
        {1, {"DAILY", m80}, {13}, true},
        {1, {"DAILY", m90}, {13}, false},
        {1, {"a\tb", "c\x07d", "e\rf"}, {13, 40}, true},      // controls: the rules one by one
        {70, {"abc", "de"}, {13, 40}, true},
        {81, {"", "x"}, {13}, true},
        {1, {"", "", "", ""}, {13, 40, 44, 79}, true},
        {5, {"\x01\xcd\xff", "\x7f"}, {12.5f, 93}, false},
        {1, {"a", "b", "c"}, {}, false},
        // Lines over several rows: each row one run, the line ends between.
        {1, {"DAILY", m200, "x", m80, "y"}, {13, 40, 79, 2}, true},
        {1, {m80, "", "z", m27}, {13, 81, 80}, true},         // a full row, then tabs
        {60, {m27, "a\tb", m90}, {13, 40}, true},           // a control after a wrapped row
        {1, {m90, "\x01\xcd", m28, m68}, {13, 40, 44, 79}, true},
        {41, {m200, "\xb0", m69}, {0, 1}, false},
        // The first row cut short: a control in a later text, a tab passed, no line end after it.
        {1, {"DAILY", "ab\tc", "d"}, {13, 40}, true},
        {1, {"ab", "cd", "e"}, {13, 13}, true},
        {1, {"DAILY", "x"}, {13}, false},
        {1, {"\xcd\xcd", "x"}, {13}, true},                  // no control, yet not plain ASCII
        {75, {"abcdef"}, {}, true},
        {1, {"DAILY", "ab\rcd"}, {13}, true},               // a line end in the message
        {1, {"Fri", "x"}, {12.5f}, true},
        {1, {"Fri", "x"}, {93}, true},                        // wraps to column 13
    };
    // From row 25 the rows move up before the first output; from 24 every line end scrolls. On a
    // filled screen the cursor goes to row 25 as a move, so the rows move up only at a line end.
    for (const bool filled : {false, true})
        for (const int fromRow : {3, 24, 25})
            for (const Case& c : cases) {
                const std::vector<std::string_view> texts(c.texts.begin(), c.texts.end());
                expectSameAsOneByOne(fromRow, c.fromColumn, texts, c.tabs, c.lineEnd,
                                     (c.texts.empty() ? "" : c.texts[0]) + " from " + std::to_string(fromRow) + "," +
                                         std::to_string(c.fromColumn) + (filled ? " filled" : ""),
                                     filled);
            }
}

// A run takes the current colours over cells of others, and the cells after it keep theirs: on
// a row written in others, and on a row that scrolled in in others.
TEST(Screen, RunsTakeTheCurrentColours) {
    constexpr int others = 16 * 1 + 14;
    struct Before { const char* what; std::function<void(Screen&)> act; int rest; } befores[] = {
        {"row written in others", [](Screen& s) { s.setColours(14, 1); s.printText("abcdefghijklmn"); s.moveCursor(3, 1); }, 7},
        {"row scrolled in in others", [](Screen& s) { s.moveCursor(24, 1); s.setColours(14, 1); s.printLine("a"); }, others},
    };
    struct Print { const char* what; std::function<void(Screen&)> act; } prints[] = {
        {"printText", [](Screen& s) { s.printText("xyzxyzxyzxyzxy"); }},
        {"printLine", [](Screen& s) { s.printLine("xyzxyzxyzxyzxy"); }},
        {"printColumns", [](Screen& s) {
             const std::string_view texts[] = {"x", "y"};
             const float tabs[] = {14};
             s.printColumns(texts, tabs, true);
         }},
    };
    for (const Before& before : befores)
        for (const Print& print : prints) {
            Screen screen(3, 1, 7);
            before.act(screen);
            screen.setColours(7, 0);
            print.act(screen);
            // The printed row, moved up where the line end scrolled.
            int row = 1;
            while (row < Screen::rows && screen.cell(row, 1).code != 'x') ++row;
            ASSERT_EQ(screen.cell(row, 1).code, 'x') << before.what << ", " << print.what;
            for (int column = 1; column <= Screen::columns; ++column)
                EXPECT_EQ(screen.cell(row, column).attribute, column <= 14 ? 7 : before.rest)
                    << before.what << ", " << print.what << ", " << column;
        }
}

// Lines one after another, each with a tab column of its own or the last one's, land as the calls
// one by one put them.
TEST(Screen, PrintColumnsTabsOfOneLineAfterAnother) {
    Screen gathered(3, 1, 7), oneByOne(3, 1, 7);
    for (const float tab : {13.0f, 13.0f, 20.0f, 13.0f, 12.5f, 93.0f, 1.0f, 13.0f, 0.0f}) {
        const std::string_view texts[] = {"Fri", "x"};
        const float tabs[] = {tab};
        gathered.printColumns(texts, tabs, true);
        oneByOne.printText("Fri");
        oneByOne.tabTo(tab);
        oneByOne.printLine("x");
    }
    for (int row = 1; row <= Screen::rows; ++row) EXPECT_EQ(gathered.rowText(row), oneByOne.rowText(row)) << row;
    EXPECT_EQ(cursorOf(gathered), cursorOf(oneByOne));
}

// Each text is checked for printable ASCII as it is copied, in blocks by its length: a character
// that is no plain ASCII, or a control, anywhere in a text of any length must come out as the
// calls one by one give it.
TEST(Screen, PrintColumnsWithAnOddCharacterAnywhere) {
    for (const char odd : {'\x7f', '\x01', '\x1f', '\xcd', '\x80', '\xff', '\t', '\a', '\0'}) {
        for (std::size_t length = 1; length <= 40; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                text[at] = odd;
                const std::string what = std::to_string(static_cast<unsigned char>(odd)) + " at " +
                                         std::to_string(at) + " of " + std::to_string(length);
                for (const bool filled : {false, true}) {
                    expectSameAsOneByOne(3, 1, {"DAILY", text}, {13}, true, what, filled);
                    expectSameAsOneByOne(3, 1, {text, "b"}, {41}, true, what, filled);
                }
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Texts of every length that fits a row, plain, with a glyph or with a control first, in the
// middle or last, alone from column 1, as the message behind a when, and before a tab: the copy,
// the check for plain ASCII and the run's cells go by blocks of the text's length.
TEST(Screen, PrintColumnsOfEveryLength) {
    for (std::size_t length = 0; length <= Screen::columns; ++length) {
        for (const char odd : {'\0', '\xcd', '\x7f', '\t'}) {
            std::vector<std::size_t> places = {length};  // none
            if (odd != '\0' && length > 0) places = {0, length / 2, length - 1};
            for (const std::size_t at : places) {
                std::string text(length, 'a');
                for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('!' + i % 90);
                if (at < length) text[at] = odd;
                const std::string what = std::to_string(static_cast<unsigned char>(odd)) + " at " + std::to_string(at) +
                                         " of " + std::to_string(length);
                expectSameAsOneByOne(3, 1, {text}, {}, true, what + " alone");
                expectSameAsOneByOne(3, 1, {"DAILY", text}, {13}, true, what + " as the message");
                expectSameAsOneByOne(3, 1, {"DAILY", text}, {13}, true, what + " as the message, filled", true);
                expectSameAsOneByOne(3, 1, {text, "b"}, {41}, true, what + " before a tab");
                expectSameAsOneByOne(3, 1, {text, "b"}, {41}, true, what + " before a tab, filled", true);
                expectSameAsOneByOne(24, 81 - static_cast<int>(length), {text}, {}, true, what + " at the row's end");
                if (testing::Test::HasFailure()) return;
            }
        }
    }
}

// Runs of cells are written in blocks of 16, 8 and 4 and one by one: every length and position
// on the row must give the same cells as writing the characters singly.
TEST(Screen, RunsOfEveryLengthFillTheirCellsOnly) {
    for (int from = 1; from <= 80; from += 7) {
        for (int length = 0; length <= 81 - from; ++length) {
            std::string text;
            for (int i = 0; i < length; ++i) text += static_cast<char>('!' + (i * 7 + from) % 90);
            Screen screen(1, 1, 7);
            screen.printText(std::string(80, '.'));
            screen.moveCursor(1, from);
            screen.setColours(2, 4);
            screen.writeText(text);
            for (int column = 1; column <= 80; ++column) {
                const bool written = column >= from && column < from + length;
                ASSERT_EQ(screen.cell(1, column).code, written ? text[column - from] : '.') << from << " " << length;
                ASSERT_EQ(screen.cell(1, column).attribute, written ? 0x42 : 7) << from << " " << length;
            }
        }
    }
}

// A run of cells ends at the first console control, found 16 bytes at a time with an overlapping
// last block: a control, or a cell code below 14 before one, anywhere in a text of any length
// must give the screen and the changes of the characters written singly.
TEST(Screen, ControlAnywhereInARun) {
    for (const std::string_view odd : {"\a", "\t", "\n", "\r", "\x01", "\x0c\r", "\x08\x0b", "\x0c"}) {
        for (std::size_t length = 2; length <= 40; ++length) {
            for (std::size_t at = 0; at + odd.size() <= length; ++at) {
                std::string text(length, 'a');
                text.replace(at, odd.size(), odd);
                Screen whole(2, 1, 7), single(2, 1, 7);
                RecordedChanges wholeChanges, singleChanges;
                whole.setObserver(&wholeChanges);
                single.setObserver(&singleChanges);
                whole.writeText(text);
                for (const char c : text) single.writeText(std::string_view(&c, 1));
                ASSERT_EQ(wholeChanges.log, singleChanges.log) << length << " " << at;
                ASSERT_EQ(cursorOf(whole), cursorOf(single)) << length << " " << at;
                for (int row = 1; row <= 3; ++row)
                    ASSERT_EQ(whole.rowText(row), single.rowText(row)) << length << " " << at;
            }
        }
    }
}

TEST(Screen, ObserverHearsEveryChange) {
    struct Log : ScreenObserver {
        std::string events;
        void cellWritten(int row, int column, unsigned char code, unsigned char attribute) override {
            events += "c" + std::to_string(row) + "," + std::to_string(column) + ":" + static_cast<char>(code) +
                      "/" + std::to_string(attribute) + " ";
        }
        void lineEnded(bool scrolled) override { events += scrolled ? "scroll " : "down "; }
        void bellRung() override { events += "bell "; }
        void cursorMoved(int row, int column) override {
            events += "m" + std::to_string(row) + "," + std::to_string(column) + " ";
        }
    } log;
    Screen screen(23, 1);
    screen.setObserver(&log);
    screen.setColours(17, 2);
    screen.printLine("a");
    screen.printText("b\a");
    screen.lineEnd();
    screen.moveCursor(24, 3);
    EXPECT_EQ(log.events, "c23,1:a/161 down c24,1:b/161 bell scroll m24,3 ");
}

}  // namespace
}  // namespace agendum
