/*
 * Runs the real menu loop on an in-memory console, keyboard and file system and checks the
 * transcript, the cell colours and the reminder file afterwards. Each test builds a fresh Menu,
 * scripts its keys, ending with one that leaves the menu, and calls run, which expects the
 * ProgramEnd exception.
 */
#include "app/main_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/console/memory_console.h"
#include "platform/run_error.h"
#include "store/reminder_file.h"
#include "tests/support/boxes.h"
#include "tests/support/test_support.h"
#include "tests/support/memory_platform.h"
#include "tests/support/reminder_line.h"

namespace agendum {
namespace {

constexpr std::string_view fileName = "DATES.{X}";
constexpr int chosenForeground = 14, chosenBackground = 1, savedForeground = 2, savedBackground = 0;

std::string boxText() {
    std::string text;
    for (const std::string& row : menuBox) text += row + "\n";
    return text;
}

// Fills in by hand the settings, colours and day values that startUp would supply, so the menu can
// run without a start-up screen or daily pass.
struct Menu : MemoryPlatform {
    explicit Menu(int cursorRow = 1) : MemoryPlatform(cursorRow) {
        program.settings.foreground = chosenForeground;
        program.settings.background = chosenBackground;
        program.settings.soundWord = "S";
        program.settings.reminderFileName = fileName;
        program.savedColours = {savedForeground, savedBackground};
        program.today.currentDateLine = "Friday  15 Jun 1990";
        program.today.fortnightHalf = "1st.";
        system.setFile(std::string(fileName), record);
    }
    // Runs the menu until a key ends it; every scripted key must have been used.
    void run() {
        EXPECT_THROW(mainMenu(program), ProgramEnd);
        EXPECT_TRUE(keyboard.exhausted());
    }

    // Initialised after the MemoryPlatform base, which must already provide io, and before the
    // constructor body, which fills program and stores record.
    Program program{io};
    const std::string record = reminderLine("12-25", "Holiday", "Y", "12-20");
};

// Only the line end after the key follows the box.
TEST(MainMenu, OtherKeysEndTheProgram) {
    // The two-byte key needs its explicit length, or the string would stop at the leading zero.
    // 0xE1 with bit 5 cleared is 0xC1, still not a letter of the menu.
    const std::string keys[] = {"C", "c", " ", "\r", "\x1b", "5", std::string("\0;", 2), "\xE1", "\xC1", "q"};
    for (const std::string& key : keys) {
        Menu menu;
        menu.keyboard.key(key);
        menu.run();
        EXPECT_EQ(menu.console.transcript(), "\n" + boxText() + "\n") << int(static_cast<unsigned char>(key[0]));
        EXPECT_EQ(menu.system.file(std::string(fileName)), menu.record);
    }
}

TEST(MainMenu, BoxInChosenColoursThenSavedColours) {
    // Starting low on the screen, each line end after the box scrolls in a row of the current colours.
    Menu menu(18);
    menu.keyboard.key("c");
    menu.run();
    // The attribute byte holds the background times 16 plus the foreground: 1 * 16 + 14 = 30 here,
    // and 0 * 16 + 2 = 2 for the saved pair.
    const int chosen = chosenBackground * 16 + chosenForeground;
    const int saved = savedBackground * 16 + savedForeground;
    for (int i = 0; i < 6; ++i) {
        // The box is drawn on rows 19 to 24; the line end that closes it and the one after the key
        // each scroll once, which leaves it on rows 17 to 22.
        const int row = 17 + i;
        EXPECT_EQ(menu.console.rowText(row), menuBox[i]) << row;
        EXPECT_EQ(menu.console.attributeAt(row, 1), chosen) << row;
        EXPECT_EQ(menu.console.attributeAt(row, 22), chosen) << row;
    }
    for (int row : {23, 24}) {
        EXPECT_EQ(menu.console.rowText(row), "") << row;
        EXPECT_EQ(menu.console.attributeAt(row, 1), saved) << row;
        EXPECT_EQ(menu.console.attributeAt(row, 80), saved) << row;
    }
}

// Each action's output, then an empty line and the whole box again.
TEST(MainMenu, ActionKeysRunTheirPassThenShowTheMenuAgain) {
    struct Case { std::string_view key, actionKeys, shown; } cases[] = {
        {"a", "e", "Display the reminder every: [(E)nd to finish]:\n"},
        {"A", "e", "Display the reminder every: [(E)nd to finish]:\n"},
        {"r", "s\r", "(S)ave or (R)emove this reminder ? s\n        1 file(s) copied.\n"},
        {"R", "s\r", "(S)ave or (R)emove this reminder ? s\n        1 file(s) copied.\n"},
        {"d", "", "Holiday"},
        {"D", "", "Holiday"},
    };
    for (const Case& c : cases) {
        Menu menu;
        menu.keyboard.key(std::string(c.key));
        menu.keyboard.type(c.actionKeys);
        // The space is for the second menu and ends the run; without it the loop would wait for a
        // key the script lacks.
        menu.keyboard.key(" ");
        menu.run();
        const std::string& shown = menu.console.transcript();
        const size_t action = shown.find(c.shown);
        ASSERT_NE(action, std::string::npos) << c.key << "\n" << shown;
        EXPECT_EQ(occurrences(shown, boxText()), 2) << c.key;
        // Searching from the action's output onwards finds the second box, not the one drawn
        // before the key.
        EXPECT_NE(shown.find("\n\n" + boxText(), action), std::string::npos) << c.key;
        // The file stays the same for R too, because the answer s keeps the only reminder and the
        // rewrite copies it back.
        EXPECT_EQ(menu.system.file(std::string(fileName)), menu.record) << c.key;
    }
}

TEST(MainMenu, KeysTypedAheadAreFlushed) {
    Menu menu;
    // Left in the buffer, this key would open the adding dialogue and its question would show in
    // the transcript.
    menu.keyboard.typeAhead("a");
    menu.keyboard.typeAhead("d");
    menu.keyboard.key("c");
    menu.run();
    EXPECT_EQ(menu.console.transcript(), "\n" + boxText() + "\n");
}

}  // namespace
}  // namespace agendum
