#include "platform/keyboard/line_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/memory_console.h"
#include "platform/run_error.h"
#include "platform/keyboard/scripted_keyboard.h"

namespace agendum {
namespace {

std::string ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }
const std::string home = ext(71), left = ext(75), right = ext(77), end = ext(79), del = ext(83);
const std::string backspace = "\b", enter = "\r";

// Keys as the keyboard gives them: each text of keys[i] is one key.
std::vector<std::string> keysOf(std::initializer_list<std::string> parts) {
    std::vector<std::string> keys;
    for (const std::string& part : parts) {
        if (part.size() == 2 && part[0] == '\0') {
            keys.push_back(part);
        } else {
            for (char c : part) keys.emplace_back(1, c);
        }
    }
    return keys;
}

TEST(ParseLineItem, Table) {
    struct Case {
        std::string line;
        std::optional<std::string> item;
    } cases[] = {
        {"", ""}, {"   ", ""}, {"\t\n ", ""}, {"  abc  ", "abc"}, {"\t\nabc", "abc"},
        {"a  b", "a  b"}, {"abc\t", "abc\t"},                       // only blanks are cut from the end
        {"a,b", std::nullopt}, {"abc ,", std::nullopt}, {",", std::nullopt},
        {"\"a,b\"", "a,b"}, {"  \"a, b \"  ", "a, b "}, {"\"\"", ""},
        {"\"abc", "abc"},                                           // no closing quote: to the end
        {"\"ab\"c", std::nullopt}, {"\"a\" , ", std::nullopt},
        {"ab\"c\"", "ab\"c\""},                                     // a later quote is a character
        {"12-25", "12-25"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseLineItem(c.line), c.item) << '[' << c.line << ']';
}

struct Dialogue {
    explicit Dialogue(std::vector<std::string> keys, int startRow = 1)
        : console(startRow), keyboard(std::move(keys)) {}
    std::string ask(std::string_view prompt) { return askLine(console, keyboard, prompt); }
    MemoryConsole console;
    ScriptedKeyboard keyboard;
};

TEST(AskLine, RefusedLineIsAskedAgainAfterRedoFromStart) {
    Dialogue dialogue(keysOf({"a,b\r", "\"a,b\"\r"}));
    EXPECT_EQ(dialogue.ask("Message "), "a,b");
    EXPECT_EQ(dialogue.console.rowText(1), "Message ? a,b");
    EXPECT_EQ(dialogue.console.rowText(2), "");
    EXPECT_EQ(dialogue.console.rowText(3), "Redo from start");
    EXPECT_EQ(dialogue.console.rowText(4), "Message ? \"a,b\"");
    EXPECT_EQ(std::pair(dialogue.console.cursorRow(), dialogue.console.cursorColumn()), std::pair(5, 1));
    EXPECT_TRUE(dialogue.keyboard.exhausted());
}

TEST(AskLine, BlanksOnlyGiveTheEmptyTextAndLineFeedEndsTheLine) {
    Dialogue dialogue(keysOf({"   \r", "  x  \n"}));
    EXPECT_EQ(dialogue.ask("Day "), "");
    EXPECT_EQ(dialogue.ask("Day "), "x");
    EXPECT_EQ(dialogue.console.rowText(2), "Day ?   x");
    EXPECT_EQ(dialogue.console.cursorRow(), 3);
}

TEST(AskLine, PromptWrapsCharacterByCharacter) {
    Dialogue dialogue(keysOf({"7\r"}));
    dialogue.console.printText(std::string(69, '.'));
    const std::string prompt = "Reminder date (eg 1-23) ";
    EXPECT_EQ(dialogue.ask(prompt), "7");
    EXPECT_EQ(dialogue.console.rowText(1), std::string(69, '.') + prompt.substr(0, 11));
    EXPECT_EQ(dialogue.console.rowText(2), prompt.substr(11) + "? 7");
}

TEST(AskLine, LineHoldsAtMost255Characters) {
    std::string typed(255, 'x');
    typed += "yz";
    Dialogue dialogue(keysOf({typed, backspace, "w\r"}));
    EXPECT_EQ(dialogue.ask("Q"), std::string(254, 'x') + "w");
    EXPECT_EQ(dialogue.console.bells(), 2);
}

// On a terminal that cannot move its cursor, an edit anywhere but at the end of the line shows
// the line again on a row of its own, prompt and all; the cursor is never moved.
TEST(AskLine, WithoutCursorMovesAnEditRedrawsTheLine) {
    Dialogue dialogue(keysOf({"abx", backspace, "d", left, "c", home, "X", left, backspace, del, end, "\r"}));
    dialogue.console.setMovesCursor(false);
    EXPECT_EQ(dialogue.ask("Q"), "abcd");
    // The Backspace's row takes the d typed behind it; nothing is left to do for the second one.
    const char* rows[] = {"Q? abx", "Q? abd", "Q? abcd", "Q? Xabcd", "Q? abcd", ""};
    for (int row = 1; row <= 6; ++row) EXPECT_EQ(dialogue.console.rowText(row), rows[row - 1]) << "row " << row;
    EXPECT_EQ(std::pair(dialogue.console.cursorRow(), dialogue.console.cursorColumn()), std::pair(6, 1));
    EXPECT_EQ(dialogue.console.cursorMoves(), 0);
}

// Characters the caller refuses ring the bell as they are typed and are not taken.
TEST(AskLine, RefusedCharactersRingTheBell) {
    Dialogue dialogue(keysOf({"a\xF0", "b\xF0\r"}));
    EXPECT_EQ(askLine(dialogue.console, dialogue.keyboard, "Q", "\xF0"), "ab");
    EXPECT_EQ(dialogue.console.rowText(1), "Q? ab");
    EXPECT_EQ(dialogue.console.bells(), 2);
}

TEST(AskLine, EditingKeys) {
    struct Case {
        std::vector<std::string> keys;
        std::string item;
    } cases[] = {
        {keysOf({"abc", left, left, "X\r"}), "aXbc"},
        {keysOf({"abc", backspace, "d\r"}), "abd"},
        {keysOf({"abc", home, del, "\r"}), "bc"},
        {keysOf({"abc", left, backspace, "\r"}), "ac"},
        {keysOf({"abc", home, "X", end, "Y\r"}), "XabcY"},
        {keysOf({"abc", home, right, del, "\r"}), "ac"},
        {keysOf({"a", home, left, backspace, end, right, del, "b\r"}), "ab"},  // nothing to do at the ends
        {keysOf({"a\x01\x1b", ext(59), ext(82), ext(72), "\t", "b\r"}), "ab"},  // other keys are ignored
        {keysOf({"\x82", "\xcd\r"}), "\x82\xcd"},                              // code page 437 characters
    };
    for (const Case& c : cases) {
        Dialogue dialogue(c.keys);
        EXPECT_EQ(dialogue.ask("Q"), c.item);
        EXPECT_EQ(dialogue.console.rowText(1), "Q? " + c.item);  // no stale character is left behind
        EXPECT_EQ(dialogue.console.rowText(2), "");
    }
}

// An edit early in a line that covers several rows redraws the rest on every row, also
// after the echo has scrolled the screen.
TEST(AskLine, EditingAWrappedLine) {
    const std::string prompt(70, 'p');
    std::string typed;
    for (int i = 0; i < 100; ++i) typed += static_cast<char>('a' + i % 26);
    struct Case {
        int startRow;
        std::vector<std::string> keys;
        std::string item;
    } cases[] = {
        {1, keysOf({typed, home, "#", end, "\r"}), "#" + typed},
        {1, keysOf({typed, home, del, "\r"}), typed.substr(1)},
        {24, keysOf({typed, home, right, right, "#", "\r"}), typed.substr(0, 2) + "#" + typed.substr(2)},
        {24, keysOf({typed, home, del, del, "\r"}), typed.substr(2)},
        {24, keysOf({typed.substr(0, 8), left, "#", "\r"}), typed.substr(0, 7) + "#" + typed[7]},  // fills the row
        {24, keysOf({typed.substr(0, 8), home, end, "#", "\r"}), typed.substr(0, 8) + "#"},
    };
    for (const Case& c : cases) {
        Dialogue dialogue(c.keys, c.startRow);
        EXPECT_EQ(dialogue.ask(prompt), c.item);
        const std::string shown = prompt + "? " + c.item;
        const int rowsUsed = static_cast<int>((shown.size() + 79) / 80);
        const int firstRow = c.startRow == 1 ? 1 : 24 - rowsUsed;  // Enter scrolls once more
        std::string onScreen;
        for (int row = firstRow; row < firstRow + rowsUsed; ++row) {
            std::string text = dialogue.console.rowText(row);
            if (row < firstRow + rowsUsed - 1) text.resize(80, ' ');
            onScreen += text;
        }
        EXPECT_EQ(onScreen, shown) << c.item;
        // Enter leaves the cursor on the row after the whole line, wherever the cursor was in it.
        EXPECT_EQ(dialogue.console.cursorRow(), c.startRow == 1 ? rowsUsed + 1 : 24);
        EXPECT_EQ(dialogue.console.cursorColumn(), 1);
        if (c.startRow == 24) {
            EXPECT_EQ(dialogue.console.rowText(24), "");
        }
    }
}

// The keys of a script; at continuedKey the shell's lines have left the terminal's cursor at the
// start of foundRow, and the terminal said so (the console's cursor is moved there), or, with
// foundRow 0, did not.
class ContinuingKeyboard : public Keyboard {
public:
    ContinuingKeyboard(std::vector<std::string> keys, Console& console, int foundRow)
        : keys_(std::move(keys)), console_(console), foundRow_(foundRow) {}
    std::string pollKey(bool wait) override {
        std::string key = keys_.pollKey(wait);
        if (key == continuedKey && foundRow_ > 0) console_.moveCursor(foundRow_, 1);
        return key;
    }
    bool interactive() const override { return true; }

private:
    ScriptedKeyboard keys_;
    Console& console_;
    int foundRow_;
};

// Going on after a stop in the middle of a line: the line again at the start of the cursor's row,
// prompt and all, and the keys after it edit the line there.
TEST(AskLine, ContinuedAfterAStop) {
    const std::string prompt(70, 'p');
    struct Case {
        std::string name;
        int foundRow;
        bool movesCursor;
        std::vector<std::string> keys;
        std::string item;
        std::vector<std::string> rows;  // from row 1
    } cases[] = {
        {"found", 4, true, keysOf({"12-2", continuedKey, backspace, "5", left, del, end, "6\r"}), "12-6",
         {prompt + "? 12-2", "", "", prompt + "? 12-6", ""}},
        {"found, the line wrapped", 4, true, keysOf({"12345678x", left, continuedKey, "#", home, del, "\r"}),
         "2345678#x", {prompt + "? 12345678", "x", "", prompt + "? 2345678#", "x", ""}},
        {"found, nothing typed", 4, true, keysOf({continuedKey, "ab", left, "X\r"}), "aXb",
         {prompt + "?", "", "", "aXb"}},
        {"not found", 0, true, keysOf({"ab", left, continuedKey, "X\r"}), "aXb", {prompt + "? aXb", ""}},
        {"not found, nothing typed", 0, true, keysOf({continuedKey, "ab\r"}), "ab", {prompt + "? ab", ""}},
        {"without cursor moves", 0, false, keysOf({"ab", continuedKey, "c\r"}), "abc",
         {prompt + "? ab", prompt + "? abc", ""}},
    };
    for (const Case& c : cases) {
        MemoryConsole console;
        console.setMovesCursor(c.movesCursor);
        ContinuingKeyboard keyboard(c.keys, console, c.foundRow);
        EXPECT_EQ(askLine(console, keyboard, prompt), c.item) << c.name;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(console.rowText(static_cast<int>(i) + 1), c.rows[i]) << c.name << ", row " << i + 1;
        }
    }
}

TEST(AskLine, CtrlCBreaksOffBehindTheTypedText) {
    Dialogue dialogue(keysOf({"abc", home, "\x03", "more\r"}));
    EXPECT_THROW(dialogue.ask("Q"), BreakRequested);
    EXPECT_EQ(std::pair(dialogue.console.cursorRow(), dialogue.console.cursorColumn()), std::pair(1, 7));
    EXPECT_EQ(dialogue.console.rowText(1), "Q? abc");
}

}  // namespace
}  // namespace agendum
