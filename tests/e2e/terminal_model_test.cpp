#include "tests/e2e/terminal_model.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace agendum {
namespace {

TEST(TerminalModel, ReplaysOutput) {
    const std::string down24(24, '\n');
    struct Case {
        std::string bytes;
        int row;
        const char* rowText;
        int cursorRow, cursorColumn;
    } cases[] = {
        {"ab\r\ncd", 2, "cd", 2, 3},
        {"abc\x1b[2GX", 1, "aXc", 1, 3},
        {"x\r\nab\x1b[1Acd", 1, "x cd", 1, 5},
        {"\x1b[3B\x1b[5GX", 4, "    X", 4, 6},
        {"\x1b[5Aup\x1b[30B", 1, "up", 25, 3},  // moves stop at the edges
        {"\xE2\x95\x94\xE2\x95\x90\xE2\x89\xA1", 1, "\xC9\xCD\xF0", 1, 4},  // UTF-8 back to CP437
        {down24 + "\rlast\r\nnext", 24, "last", 25, 5},
        {"top" + down24 + "\r\n", 1, "", 25, 1},  // scrolled away
    };
    for (const Case& c : cases) {
        TerminalModel terminal;
        terminal.feed(c.bytes);
        EXPECT_EQ(terminal.rowText(c.row), c.rowText) << terminal.dump();
        EXPECT_EQ(std::pair(terminal.cursorRow(), terminal.cursorColumn()), std::pair(c.cursorRow, c.cursorColumn))
            << terminal.dump();
        EXPECT_TRUE(terminal.unhandled().empty()) << terminal.dump();
    }

    TerminalModel wrapping;
    wrapping.feed(std::string(80, 'a'));
    EXPECT_EQ(std::pair(wrapping.cursorRow(), wrapping.rowText(2)), std::pair(1, std::string()));
    wrapping.feed("b");
    EXPECT_EQ(std::pair(wrapping.cursorRow(), wrapping.rowText(2)), std::pair(2, std::string("b")));

    TerminalModel shell({"$ one", "$ two"}, 3);
    EXPECT_EQ(std::pair(shell.rowText(2), shell.cursorRow()), std::pair(std::string("$ two"), 3));
}

TEST(TerminalModel, ColoursAndReplies) {
    struct Case {
        const char* bytes;
        int attribute;
    } cases[] = {
        {"\x1b[0;37;44mX", 0x17}, {"\x1b[0;37;44m\x1b[0mX", 7}, {"\x1b[0;94;40mX", 0x09},
        {"\x1b[0;31;42;5mX", 0xA4}, {"\x1b[0;5mX", 0x87},
    };
    for (const Case& c : cases) {
        TerminalModel terminal;
        terminal.feed(c.bytes);
        EXPECT_EQ(terminal.attributeAt(1, 1), c.attribute) << testing::PrintToString(c.bytes);
        EXPECT_TRUE(terminal.unhandled().empty()) << terminal.dump();
    }
    // A row scrolled in is blank in the current background and the default foreground.
    TerminalModel scrolled({}, 25);
    scrolled.feed("\x1b[0;93;41mx\r\n");
    EXPECT_EQ(std::pair(scrolled.attributeAt(24, 1), scrolled.attributeAt(25, 1)), std::pair(0x4E, 0x47));

    TerminalModel terminal({}, 25);
    EXPECT_EQ(terminal.feed("ab\x1b[6n"), "\x1b[25;3R");
    EXPECT_EQ(terminal.feed("\a\a"), "");
    EXPECT_EQ(terminal.bells(), 2);
}

// With the region over rows 1 to 24, output scrolls above row 25, which keeps what it shows.
TEST(TerminalModel, ScrollRegionKeepsRow25) {
    const std::string on = "\x1b\x37\x1b[1;24r\x1b\x38", off = "\x1b\x37\x1b[r\x1b\x38";
    TerminalModel terminal;
    terminal.feed("top\r\x1b[24Bbottom\x1b[0;31;44m" + on);
    // Setting the region homes the cursor; ESC 8 puts it, and the colours, back.
    EXPECT_EQ(std::pair(terminal.cursorRow(), terminal.cursorColumn()), std::pair(25, 7));
    terminal.feed("\n");  // below the region: no scroll, no move
    EXPECT_EQ(std::pair(terminal.cursorRow(), terminal.rowText(1)), std::pair(25, std::string("top")));
    terminal.feed("\x1b[1A\x1b\x44");  // up into the region, then an index at its bottom
    EXPECT_EQ(std::pair(terminal.cursorRow(), terminal.cursorColumn()), std::pair(24, 7));
    EXPECT_EQ(terminal.rowText(1), "");
    EXPECT_EQ(terminal.attributeAt(24, 1), 0x17);
    terminal.feed(std::string(30, '\n') + "\rlast\x1b[5B");  // down stops at the region's bottom
    EXPECT_EQ(std::pair(terminal.rowText(24), terminal.rowText(25)), std::pair(std::string("last"), std::string("bottom")));
    EXPECT_EQ(terminal.attributeAt(24, 1), 0x14);
    EXPECT_EQ(terminal.cursorRow(), 24);
    terminal.feed(off + "\n\n");  // the whole screen scrolls again
    EXPECT_EQ(std::pair(terminal.rowText(23), terminal.rowText(24)), std::pair(std::string("last"), std::string("bottom")));
    EXPECT_TRUE(terminal.unhandled().empty()) << terminal.dump();
}

// What the program never sends is not guessed at: it is reported, so a test that meets it fails.
TEST(TerminalModel, UnknownSequencesAreReported) {
    const char* sequences[] = {
        "\x1b[H", "\x1b[3;5H", "\x1b[2J", "\x1b[K", "\x1b[2D", "\x1b[G", "\x1b[0G", "\x1b[81G",
        "\x1b[m", "\x1b[1m", "\x1b[0;1m", "\x1b[0;38;5;14m", "\x1b[5n", "\x1b[?25l", "\x1b(B", "\x1bM", "\x1b\x45",
        "\x1b[5r", "\x1b[0;24r", "\x1b[24;1r", "\x1b[1;26r",
        "\t", "\b", "\x0E", "\xE4\xB8\x80",  // a character with no CP437 code
    };
    for (const char* bytes : sequences) {
        TerminalModel terminal;
        EXPECT_EQ(terminal.feed(bytes), "") << testing::PrintToString(bytes);
        EXPECT_EQ(terminal.unhandled().size(), 1u) << testing::PrintToString(bytes) << "\n" << terminal.dump();
    }
}

}  // namespace
}  // namespace agendum
