// The built program on a pseudo-terminal: what a person at an 80 x 25 terminal sees and types.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/pty_run.h"
#include "tests/e2e/terminal_model.h"
#include "tests/support/boxes.h"
#include "tests/support/reminder_line.h"

namespace agendum {
namespace {


// A screen row with each text starting at its column (a text that reaches a later column's
// start is not expected here).
std::string inColumns(const std::vector<std::pair<int, std::string>>& fields) {
    std::string row;
    for (const auto& [column, text] : fields) {
        row.resize(static_cast<std::size_t>(column - 1), ' ');
        row += text;
    }
    return row;
}

std::string listingRow(const std::string& when, const std::string& message, const std::string& kind,
                       const std::string& from) {
    return inColumns({{1, when}, {13, message}, {40, kind}, {44, from}});
}

// "7 1": grey on blue boxes.
constexpr int chosenAttribute = 0x17;
constexpr int terminalAttribute = 7;

RunOptions withArgs(std::vector<std::string> args, bool inputFromNull = false) {
    RunOptions options;
    options.args = std::move(args);
    options.inputFromNull = inputFromNull;
    return options;
}

bool fitsRegex(const std::string& text, const char* pattern) {
    return std::regex_match(text, std::regex(pattern));
}

class TerminalRun : public testing::Test {
protected:
    void SetUp() override {
        if (fakeTimeLibrary().empty()) {
            GTEST_SKIP() << "libfaketime is not installed (Debian package faketime): the runs need a fixed date";
        }
        ASSERT_TRUE(std::filesystem::exists(agendumBinary())) << "no program at " << agendumBinary();
    }

    // Waits for the menu box and its closing line end; the program then waits for a key.
    static testing::AssertionResult waitForMenu(PtyRun& run) {
        if (auto shown = run.waitFor(menuBox[4]); !shown) return shown;
        return run.waitFor(menuBox[5] + "\n");
    }

    // The menu box sits on the six rows above the cursor; returns its top row.
    static int expectMenuAboveCursor(const PtyRun& run) {
        const int top = run.terminal().cursorRow() - 6;
        EXPECT_EQ(run.terminal().cursorColumn(), 1);
        for (int i = 0; i < 6 && top + i >= 1; ++i) EXPECT_EQ(run.rowText(top + i), menuBox[i]) << "menu row " << i + 1;
        return top;
    }

    // The start-up screen for 1990-06-15, the due lines, then the menu above the cursor; returns
    // the row where the start-up screen begins. When every line end scrolled, each row that came
    // in while the chosen colours were set is blank in them across the whole width.
    static int expectStartScreen(const PtyRun& run, const std::vector<std::string>& dueRows,
                                 bool scrolled = false, int chosen = chosenAttribute) {
        const int menuTop = expectMenuAboveCursor(run);
        const int top = menuTop - static_cast<int>(dueRows.size()) - 10;
        if (top < 1) {
            ADD_FAILURE() << "no room for the start-up screen above the menu\n" << run.describe();
            return top;
        }
        EXPECT_EQ(run.rowText(top), "");
        const std::string credit = run.rowText(top + 3);
        EXPECT_TRUE(credit.size() == 26 && credit.front() == '\xBA' && credit.back() == '\xBA') << credit;
        const std::vector<std::string> box = titleBox(credit.substr(1, 24));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(run.rowText(top + 1 + i), box[i]) << "title row " << i + 1;
        EXPECT_EQ(run.rowText(top + 5), "Reminders for Fri 1990-06-15");
        EXPECT_TRUE(fitsRegex(run.rowText(top + 6), R"((1st|2nd)\. week of Fortnight\.)")) << run.rowText(top + 6);
        EXPECT_EQ(run.rowText(top + 7), "");
        const std::string notice = run.rowText(top + 8);
        EXPECT_TRUE(!notice.empty() && notice.size() <= 28) << notice;
        for (std::size_t i = 0; i < dueRows.size(); ++i) {
            EXPECT_EQ(run.rowText(top + 9 + static_cast<int>(i)), dueRows[i]);
        }
        EXPECT_EQ(run.rowText(menuTop - 1), "");

        // Only the two boxes are in the chosen colours; every other cell keeps the terminal's own.
        int wrongCells = 0;
        for (int row = 1; row <= TerminalModel::rows; ++row) {
            for (int column = 1; column <= TerminalModel::columns; ++column) {
                const bool inTitle = row > top && row <= top + 4 && (scrolled || column <= 26);
                const bool inMenu = row >= menuTop && row < menuTop + 6 && (column <= 22 || (scrolled && row > menuTop));
                const int expected = inTitle || inMenu ? chosen : terminalAttribute;
                if (run.terminal().attributeAt(row, column) != expected && ++wrongCells <= 5) {
                    ADD_FAILURE() << "row " << row << ", column " << column << ": attribute "
                                  << run.terminal().attributeAt(row, column) << ", expected " << expected;
                }
            }
        }
        return top;
    }

    // From the menu to the message question of a new daily reminder.
    static testing::AssertionResult toDailyMessage(PtyRun& run) {
        if (auto shown = waitForMenu(run); !shown) return shown;
        run.type("ad");
        if (auto shown = run.waitFor("Accept (y/n)"); !shown) return shown;
        run.type("y");
        return run.waitFor("Enter reminder message ? ");
    }

    // The end with exit status 0, or the one given (the report's error number, 130 for a break).
    static void expectCleanEnd(PtyRun& run, int exitStatus = 0) {
        ASSERT_TRUE(run.endsWithin());
        EXPECT_TRUE(WIFEXITED(run.waitStatus()) && WEXITSTATUS(run.waitStatus()) == exitStatus) << run.describe();
        EXPECT_EQ(run.termiosChanges(), "");
        EXPECT_TRUE(run.terminal().unhandled().empty()) << run.describe();
    }

    // From a question of the add dialogue back to the menu ("e"), then closed ("c") with a clean
    // end; fails without typing "c" if the menu does not come back.
    static testing::AssertionResult closedFromTheDialogue(PtyRun& run) {
        run.type("e");
        if (auto shown = waitForMenu(run); !shown) return shown;
        run.type("c");
        expectCleanEnd(run);
        return testing::AssertionSuccess();
    }

    TempDir dir;
};

// A report before anything else is on the screen; it waits for a key only on an interactive terminal.
TEST_F(TerminalRun, FatalReportAtStartUp) {
    const char* missingNote =
        "MISSING\\.TXT: No such file or directory; make it first \\(an empty file will do\\): touch Missing\\.txt";
    struct Case {
        std::vector<std::string> args;
        bool inputFromNull;
        const char* message;
        int exitStatus;
        const char* note;  // the line on standard error after the report, a regular expression
    } cases[] = {
        {{"7", "1", "X", "Missing.txt"}, false, "File not found", 53, missingNote},
        {{"7", "1", "X", "Missing.txt"}, true, "File not found", 53, missingNote},
        {{"7", "1", "X"}, false, "Illegal function call", 5,
         "give no words or all four: FOREGROUND BACKGROUND SOUND FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.message << (c.inputFromNull ? ", input from /dev/null" : ""));
        TempDir empty;
        PtyRun run(empty, withArgs(c.args, c.inputFromNull));
        const std::string reportLine = std::string(c.message) + " in module AGENDUM  at address [0-9A-F]{4}:[0-9A-F]{4}";
        std::string expected = "\n" + reportLine + "\n";
        if (!c.inputFromNull) {
            ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
            EXPECT_TRUE(run.stillRunningAfter(0.5)) << run.describe();
            EXPECT_EQ(run.rowText(3), "");
            EXPECT_EQ(run.rowText(4), "Hit any key to return to system");
            run.type("x");
            expected += "\nHit any key to return to system\n";
        }
        // After the key wait, in the terminal's own colours.
        expected += std::string("agendum: ") + c.note + "\n";
        expectCleanEnd(run, c.exitStatus);
        EXPECT_EQ(run.rowText(1), "");
        EXPECT_TRUE(fitsRegex(run.rowText(2), reportLine.c_str())) << run.describe();
        EXPECT_TRUE(fitsRegex(run.terminal().printed(), expected.c_str())) << run.describe();
        EXPECT_EQ(empty.entries(), std::vector<std::string>{}) << "no file is made before the report";
    }
}

struct StartRecord {
    const char* when;
    const char* message;
    const char* kind;
    const char* from;
    const char* dueAs;  // what the due line shows from column 1 on 1990-06-15, or null
    bool kept;          // still in the file after the start
};

const StartRecord startRecords[] = {
    {"06-20", "Holiday", "Y", "06-10", "1990-06-20", true},
    {"1990-06-14", "Dentist", "O", "1990-06-01", nullptr, false},  // ended yesterday
    {"1990-06-15", "Post the letter", "O", "1990-06-10", "1990-06-15", true},
    {"DAILY", "Water plants", "D", "DM", "DAILY", true},
    {"Fri", "Team meeting", "W", "DM", "Fri", true},
    {"Mon", "Gym", "W", "DM", nullptr, true},
};

std::string startFile(bool keptOnly) {
    std::string bytes;
    for (const StartRecord& r : startRecords) {
        if (!keptOnly || r.kept) bytes += reminderLine(r.when, r.message, r.kind, r.from);
    }
    return bytes;
}

std::vector<std::string> startDueRows() {
    std::vector<std::string> rows;
    for (const StartRecord& r : startRecords) {
        if (r.dueAs) rows.push_back(inColumns({{1, r.dueAs}, {13, r.message}}));
    }
    return rows;
}

TEST_F(TerminalRun, StartUpScreenAndDailyPass) {
    dir.writeFile("DATES.TXT", startFile(false));
    PtyRun run(dir, withArgs({"7", "1", "X", "DATES.TXT"}));
    ASSERT_TRUE(waitForMenu(run));
    EXPECT_EQ(expectStartScreen(run, startDueRows()), 1);
    run.type("c");
    expectCleanEnd(run);
    EXPECT_EQ(dir.readFile("DATES.TXT"), startFile(true)) << "only the expired once-reminder is dropped";
}

// The boxes in each kind of colour the command line can choose, as the terminal shows them.
TEST_F(TerminalRun, ChosenColoursReachTheTerminal) {
    struct Case { const char* foreground; const char* background; int attribute; } cases[] = {
        {"14", "1", 0x1E},  // bright yellow on blue
        {"30", "4", 0xCE},  // 16 and more blink: bright yellow on red, blinking
        {"0", "7", 0x70},   // black on grey
        {"9", "15", 0x79},  // backgrounds 8 to 15 are 0 to 7 again
    };
    dir.writeFile("DATES.TXT", startFile(false));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.foreground << " " << c.background);
        PtyRun run(dir, withArgs({c.foreground, c.background, "X", "DATES.TXT"}));
        ASSERT_TRUE(waitForMenu(run));
        EXPECT_EQ(expectStartScreen(run, startDueRows(), false, c.attribute), 1);
        run.type("c");
        expectCleanEnd(run);
    }
}

// Started from a shell whose prompt was on the bottom row: the output scrolls up below the
// shell's rows, which stay in order above it.
TEST_F(TerminalRun, StartUpFromTheBottomRow) {
    dir.writeFile("DATES.TXT", startFile(true));
    RunOptions options = withArgs({"7", "1", "X", "DATES.TXT"});
    for (int i = 1; i <= 23; ++i) options.earlierRows.push_back("shell line " + std::to_string(i));
    options.earlierRows.push_back("$ agendum 7 1 X DATES.TXT");
    options.cursorRow = 25;
    PtyRun run(dir, options);
    ASSERT_TRUE(waitForMenu(run));
    EXPECT_GE(run.terminal().cursorRow(), 24);
    const int top = expectStartScreen(run, startDueRows(), true);
    ASSERT_GE(top, 2);
    EXPECT_EQ(run.rowText(top - 1), options.earlierRows.back());
    for (int row = top - 2; row >= 1; --row) {
        EXPECT_EQ(run.rowText(row), options.earlierRows[static_cast<std::size_t>(24 - (top - row))]) << row;
    }
    run.type("c");
    expectCleanEnd(run);
}

TEST_F(TerminalRun, AlertTuneComesBeforeTheTitleBox) {
    dir.writeFile("DATES.TXT", startFile(true));
    PtyRun run(dir, withArgs({"7", "1", "S", "DATES.TXT"}));
    ASSERT_TRUE(run.waitFor(titleBox(std::string(24, ' ')).front()));
    // Notes 1 to 3 last at least 5 ticks of 1/18.2 s each and end before the box is printed.
    EXPECT_GT(run.secondsToLastMatch(), 0.8);
    ASSERT_TRUE(waitForMenu(run));
    EXPECT_EQ(expectStartScreen(run, startDueRows()), 1);
    run.type("c");
    expectCleanEnd(run);
}

TEST_F(TerminalRun, AddOneReminderOfEachKind) {
    const std::string existing = reminderLine("12-25", "Christmas", "Y", "12-20");
    dir.writeFile("DATES.TXT", existing);
    PtyRun run(dir, withArgs({"7", "1", "X", "DATES.TXT"}));
    ASSERT_TRUE(waitForMenu(run));
    const std::string half = run.rowText(7).substr(0, 4);

    const std::string kindLine = "(Y)ear, (M)onth, (W)eek, (D)ay, (F)ortnight or (O)nce ";
    auto kindScreen = [&] {
        for (const char* text : {"Current date is Fri 1990-06-15", " week of Fortnight.",
                                 "Display the reminder every: [(E)nd to finish]:", kindLine.c_str()}) {
            if (auto shown = run.waitFor(text); !shown) return shown;
        }
        return testing::AssertionSuccess();
    };
    // Each step: the texts to wait for, in order, then the keys to type.
    struct Step {
        std::vector<std::string> texts;
        std::string keys;
    };
    auto play = [&](const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            for (const std::string& text : step.texts) {
                if (auto shown = run.waitFor(text); !shown) return shown;
            }
            run.type(step.keys);
        }
        return testing::AssertionSuccess();
    };

    run.type("a");
    ASSERT_TRUE(kindScreen());
    const std::size_t afterKindLine = run.matchEnd();
    run.type("\x1bOPx5y");  // F1, a letter and a digit are not kinds: nothing shows for them
    ASSERT_TRUE(run.waitFor("Reminder date (eg 1-23) ? "));
    EXPECT_EQ(run.terminal().printed().substr(afterKindLine),
              "\n\nTo exit date entry enter E\nYearly\nReminder date (eg 1-23) ? ");
    run.type("2-30\r");  // no such day
    ASSERT_TRUE(play({
        {{"Yearly", "Reminder date (eg 1-23) ? "}, "12-24\r"},
        {{"Every year the reminder will be displayed until 12-24", "ie the month of Dec", "Accept (y/n)"}, "n"},
        {{"Yearly", "Reminder date (eg 1-23) ? "}, "12-24\r"},
        {{"until 12-24", "Accept (y/n)"}, "y"},
        {{"Display reminder from (eg 1-20) ? "}, "12-1\r"},
        {{"Every year the reminder will be displayed from 12-01", "ie the month of Dec", "Accept (y/n)"}, "Y"},
        {{"Enter reminder message ? "}, "Buy presents\r"},
    }));

    ASSERT_TRUE(kindScreen());
    ASSERT_TRUE(play({
        {{}, "o"},
        {{"Once", "Reminder date (eg 1990-1-23) ? "}, "1990-7-4\r"},
        {{"The reminder will be displayed until 1990-07-04", "ie the month of Jul", "Accept (y/n)"}, "y"},
        {{"Display reminder from (eg 1990-1-20) ? "}, "1990-7-1\r"},
        {{"The reminder will be displayed from 1990-07-01", "ie the month of Jul", "Accept (y/n)"}, "y"},
        {{"Enter reminder message ? "}, "Tea, then cake\r"},  // an unquoted comma is refused
        {{"Redo from start", "Enter reminder message ? "}, ""},
    }));
    const int row = run.terminal().cursorRow();
    EXPECT_EQ(run.rowText(row - 3), "Enter reminder message ? Tea, then cake");
    EXPECT_EQ(run.rowText(row - 2), "");
    EXPECT_EQ(run.rowText(row - 1), "Redo from start");
    EXPECT_EQ(run.rowText(row), "Enter reminder message ?");
    run.type("\"Tea, then cake\"\r");

    ASSERT_TRUE(kindScreen());
    ASSERT_TRUE(play({
        {{}, "d"},
        {{"Daily", "The reminder will be displayed every day", "Accept (y/n)"}, "n"},  // back to the kinds
    }));
    ASSERT_TRUE(kindScreen());
    ASSERT_TRUE(play({
        {{}, "d"},
        {{"Daily", "The reminder will be displayed every day", "Accept (y/n)"}, "y"},
        {{"Enter reminder message ? "}, "Water plants\r"},
    }));

    ASSERT_TRUE(kindScreen());
    ASSERT_TRUE(play({
        {{}, "w"},
        {{"Weekly", "Day of week to display (eg Wed) ? "}, "e\r"},  // drops this reminder
    }));
    ASSERT_TRUE(kindScreen());
    ASSERT_TRUE(play({
        {{}, "W"},
        {{"Weekly", "Day of week to display (eg Wed) ? "}, "wednesday\r"},
        {{"The reminder will be displyed every Wed", "Accept (y/n)"}, "y"},
        {{"Enter reminder message ? "}, "Choir\r"},
    }));

    ASSERT_TRUE(kindScreen());
    ASSERT_TRUE(play({
        {{}, "m"},
        {{"Monthly", "Day of month to display (eg 20) ? "}, "32\r"},
        {{"Monthly", "Day of month to display (eg 20) ? "}, "7th\r"},
        {{"The reminder will be displayed every month, on day 07", "Accept (y/n)"}, "y"},
        {{"Enter reminder message ? "}, "Rent\r"},
    }));

    ASSERT_TRUE(kindScreen());
    ASSERT_TRUE(play({
        {{}, "f"},
        {{"Fortnightly", "Day of fortnight to display (eg 1st.Wed) ? "}, "2 sunday\r"},
        {{"Every fortnight the reminder will be displayed on the 2nd.Sun",
          half == "2nd." ? "Starting THIS week." : "Starting NEXT week.", "Accept (y/n)"},
         "y"},
        {{"Enter reminder message ? "}, "Bins\r"},
    }));

    ASSERT_TRUE(kindScreen());
    ASSERT_TRUE(closedFromTheDialogue(run));
    EXPECT_EQ(dir.readFile("DATES.TXT"), existing + reminderLine("12-24", "Buy presents", "Y", "12-01") +
                                             reminderLine("1990-07-04", "Tea, then cake", "O", "1990-07-01") +
                                             reminderLine("DAILY", "Water plants", "D", "DM") +
                                             reminderLine("Wed", "Choir", "W", "DM") +
                                             reminderLine("07", "Rent", "M", "DM") +
                                             reminderLine("2nd.Sun", "Bins", "F", "DM"));
}

// An answer edited across the row it wrapped onto: the cursor moves up, down and along the rows
// as the terminal shows them, and the line stored is the one on the screen.
TEST_F(TerminalRun, EditingAWrappedAnswer) {
    dir.writeFile("DATES.TXT", "");
    PtyRun run(dir, withArgs({"7", "1", "X", "DATES.TXT"}));
    ASSERT_TRUE(toDailyMessage(run));
    const std::string prompt = "Enter reminder message ? ";
    // 73 characters behind the prompt's 25: the answer wraps after its 55th.
    run.type("The quick brown fox jumps over the lazy dog while the cat sleeps soundly");
    ASSERT_TRUE(run.waitFor("soundly"));
    const int row = run.terminal().cursorRow() - 1;
    const std::string home = "\x1b[H", end = "\x1b[F", left = "\x1b[D", backspace = "\x7f";
    run.type(home + "Note: " + end + backspace + backspace + backspace + backspace + backspace + backspace +
             backspace + backspace + "!" + home + left + "\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[3~");
    // Home and End, Backspace at the end, Left at the start, then Right five times and Delete.
    const std::string answer = "Note:The quick brown fox jumps over the lazy dog while the cat sleeps!";
    const std::string shown = prompt + answer;
    auto edited = [&](const TerminalModel& terminal) { return terminal.rowText(row + 1) == shown.substr(80); };
    ASSERT_TRUE(run.waitUntil(edited, "the edited answer"));
    // The row's 80th character is a blank, which a row's text leaves out.
    EXPECT_EQ(run.rowText(row), shown.substr(0, 79)) << run.describe();
    EXPECT_EQ(std::pair(run.terminal().cursorRow(), run.terminal().cursorColumn()), std::pair(row, 31));
    run.type("\r");
    ASSERT_TRUE(run.waitFor("Display the reminder every"));
    ASSERT_TRUE(closedFromTheDialogue(run));
    EXPECT_EQ(dir.readFile("DATES.TXT"), reminderLine("DAILY", answer, "D", "DM"));
}

TEST_F(TerminalRun, RemovePassThenListing) {
    struct Record {
        const char* when;
        const char* message;
        const char* kind;
        const char* from;
        std::vector<std::string> answers;  // the last one is accepted
        bool saved;
    } records[] = {
        {"12-25", "Christmas", "Y", "12-20", {"s"}, true},
        {"DAILY", "Water plants", "D", "DM", {"X", "R"}, false},
        {"Wed", "Choir", "W", "DM", {"Sr"}, false},
        {"2nd.Sun", "Bins", "F", "DM", {"S"}, true},
    };
    std::string file;
    std::string kept;
    for (const Record& r : records) {
        file += reminderLine(r.when, r.message, r.kind, r.from);
        if (r.saved) kept += reminderLine(r.when, r.message, r.kind, r.from);
    }
    dir.writeFile("DATES.TXT", file);
    PtyRun run(dir, withArgs({"7", "1", "X", "DATES.TXT"}));
    ASSERT_TRUE(waitForMenu(run));

    const std::string question = "(S)ave or (R)emove this reminder ? ";
    run.type("r");
    for (const Record& r : records) {
        for (std::size_t i = 0; i < r.answers.size(); ++i) {
            ASSERT_TRUE(run.waitFor(question));
            const int row = run.terminal().cursorRow();
            if (i == 0) EXPECT_EQ(run.rowText(row - 1), listingRow(r.when, r.message, r.kind, r.from));
            else EXPECT_EQ(run.rowText(row - 1), question + r.answers[i - 1]) << "asked again on the next row";
            run.type(r.answers[i] + "\r");
        }
    }
    ASSERT_TRUE(run.waitFor("file(s) copied"));
    ASSERT_TRUE(waitForMenu(run));
    EXPECT_EQ(dir.readFile("DATES.TXT"), kept);

    run.type("d");
    ASSERT_TRUE(waitForMenu(run));
    const int menuTop = expectMenuAboveCursor(run);
    EXPECT_EQ(run.rowText(menuTop - 1), "");
    int row = menuTop - 1;
    for (auto r = std::rbegin(records); r != std::rend(records); ++r) {
        if (r->saved) {
            EXPECT_EQ(run.rowText(--row), listingRow(r->when, r->message, r->kind, r->from));
        }
    }
    EXPECT_EQ(run.rowText(row - 1), "") << "the line end after the menu key";
    run.type("c");
    expectCleanEnd(run);
    EXPECT_EQ(dir.readFile("DATES.TXT"), kept) << "listing changes nothing";
}

// Ctrl-C in a typed answer: "*Break*" behind what was typed, a key, and the file as it was.
// The answer holds 255 characters; a further one is refused with the bell.
TEST_F(TerminalRun, BreakInAnAnswer) {
    const std::string file = startFile(true);
    dir.writeFile("DATES.TXT", file);
    PtyRun run(dir, withArgs({"7", "1", "X", "DATES.TXT"}));
    ASSERT_TRUE(waitForMenu(run));
    run.type("r");
    ASSERT_TRUE(run.waitFor("(S)ave or (R)emove this reminder ? "));
    run.type("r\r");
    ASSERT_TRUE(run.waitFor("(S)ave or (R)emove this reminder ? "));
    const std::size_t afterQuestion = run.matchEnd();
    run.type(std::string(256, 'a'));
    ASSERT_TRUE(run.waitUntil([](const TerminalModel& terminal) { return terminal.bells() > 0; }, "the bell"));
    run.type("\x03");
    ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
    std::string shown = run.terminal().printed().substr(afterQuestion);
    std::erase(shown, '\n');
    EXPECT_EQ(shown, std::string(255, 'a') + "*Break*Hit any key to return to system");
    EXPECT_EQ(run.terminal().bells(), 1);
    const int row = run.terminal().cursorRow();
    EXPECT_EQ(run.rowText(row - 1), std::string(35 + 255 - 3 * 80, 'a') + "*Break*");
    EXPECT_EQ(run.rowText(row), "Hit any key to return to system");
    run.type(" ");
    expectCleanEnd(run, 130);
    EXPECT_EQ(dir.readFile("DATES.TXT"), file) << "the answers before the break have no effect";
}

// Every key but A, R and D ends the program, printing nothing but a line end. An A typed before
// the menu is shown is dropped.
TEST_F(TerminalRun, MenuKeysThatEndTheProgram) {
    for (const char* key : {"c", "C", " ", "\r", "\x1b", "\x1bOP", "7"}) {
        SCOPED_TRACE(testing::PrintToString(key));
        TempDir each;
        each.writeFile("DATES.TXT", "");
        PtyRun run(each, withArgs({"7", "1", "X", "DATES.TXT"}));
        run.type("a");
        ASSERT_TRUE(waitForMenu(run));
        const std::size_t before = run.terminal().printed().size();
        run.type(key);
        expectCleanEnd(run);
        EXPECT_EQ(run.terminal().printed().substr(before), "\n");
    }
}

TEST_F(TerminalRun, ScriptOnStandardInputWithoutTerminal) {
    const std::string file = reminderLine("DAILY", "Water plants", "D", "DM") +
                             reminderLine("12-25", "Christmas", "Y", "12-20") + reminderLine("Fri", "Team meeting", "W", "DM");
    dir.writeFile("DATES.TXT", file);
    const PipeResult result = runThroughPipes(dir, {"7", "1", "X", "DATES.TXT"}, "dc");
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_TRUE(WIFEXITED(result.waitStatus) && WEXITSTATUS(result.waitStatus) == 0) << result.waitStatus;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << result.output;

    // The rows as printed, trailing blanks cut; the listing follows the menu, in file order.
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < result.output.size()) {
        std::size_t end = result.output.find('\n', start);
        if (end == std::string::npos) end = result.output.size();
        std::string row = result.output.substr(start, end - start);
        while (!row.empty() && (row.back() == '\r' || row.back() == ' ')) row.pop_back();
        rows.push_back(row);
        start = end + 1;
    }
    auto at = std::find_if(rows.begin(), rows.end(),
                           [](const std::string& row) { return row.find(" Continue (C,space) ") != std::string::npos; });
    ASSERT_NE(at, rows.end()) << result.output;
    for (const auto& expected : {listingRow("DAILY", "Water plants", "D", "DM"), listingRow("12-25", "Christmas", "Y", "12-20"),
                                 listingRow("Fri", "Team meeting", "W", "DM")}) {
        at = std::find(at, rows.end(), expected);
        EXPECT_NE(at, rows.end()) << expected << "\n" << result.output;
    }
    EXPECT_EQ(dir.readFile("DATES.TXT"), file);
}

// Two DOS files joined: the second one's lines are not read, stay in the file byte for byte, and
// a line on standard error after the run says so.
TEST_F(TerminalRun, LinesAfterAMidFileEndMarkAreKeptAndNoted) {
    const std::string first = reminderLine("DAILY", "Water plants", "D", "DM");
    const std::string second = reminderLine("DAILY", "Second file", "D", "DM") + "\x1a";
    dir.writeFile("DATES.TXT", first + "\x1a" + second);
    const PipeResult result = runThroughPipes(dir, {"7", "1", "X", "DATES.TXT"}, "x");
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_TRUE(WIFEXITED(result.waitStatus) && WEXITSTATUS(result.waitStatus) == 0) << result.waitStatus;
    EXPECT_NE(result.output.find("Water plants"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Second file"), std::string::npos) << result.output;
    const std::string note =
        "agendum: DATES.TXT: 1 line after an end-of-file mark (Ctrl-Z) was not read; it is kept "
        "at the end of the file, and agendum --check shows it\n";
    EXPECT_TRUE(result.output.ends_with(note)) << result.output;
    EXPECT_EQ(dir.readFile("DATES.TXT"), first + "\x1a" + second);
}

// A reminder added to such a file goes in front of the mark, where it is read: the next start shows
// it, and the second file's lines are still there behind the mark.
TEST_F(TerminalRun, AddToAFileWithLinesAfterTheEndMarkIsRead) {
    const std::string first = reminderLine("DAILY", "Water plants", "D", "DM");
    const std::string second = "\x1a" + reminderLine("DAILY", "Second file", "D", "DM") + "\x1a";
    dir.writeFile("DATES.TXT", first + second);
    {
        PtyRun run(dir, withArgs({"7", "1", "X", "DATES.TXT"}));
        ASSERT_TRUE(toDailyMessage(run));
        run.type("Added\r");
        ASSERT_TRUE(run.waitFor("Display the reminder every"));
        ASSERT_TRUE(closedFromTheDialogue(run));
    }
    EXPECT_EQ(dir.readFile("DATES.TXT"), first + reminderLine("DAILY", "Added", "D", "DM") + second);
    PtyRun again(dir, withArgs({"7", "1", "X", "DATES.TXT"}));
    EXPECT_TRUE(again.waitFor("DAILY       Added")) << again.describe();
    ASSERT_TRUE(waitForMenu(again));
    again.type("c");
    expectCleanEnd(again);
}

TEST_F(TerminalRun, SignalAtTheMenuRestoresTheTerminal) {
    for (int signalNumber : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        TempDir each;
        const std::string file = startFile(true);
        each.writeFile("DATES.TXT", file);
        PtyRun run(each, withArgs({"7", "1", "X", "DATES.TXT"}));
        ASSERT_TRUE(waitForMenu(run));
        EXPECT_NE(run.termiosChanges(), "") << "the menu waits in raw mode";
        run.sendSignal(signalNumber);
        ASSERT_TRUE(run.endsWithin());
        EXPECT_TRUE(WIFSIGNALED(run.waitStatus()) && WTERMSIG(run.waitStatus()) == signalNumber) << run.describe();
        EXPECT_EQ(run.termiosChanges(), "");
        EXPECT_EQ(each.readFile("DATES.TXT"), file);
    }
}

const std::string kindPrompt = "(Y)ear, (M)onth, (W)eek, (D)ay, (F)ortnight or (O)nce ";

// Ctrl-C at a single-key wait is the key 3: at "Accept (y/n)" a no, at the kind screen no kind
// (ignored), at the menu any other key (the end). None of them shows a break report.
TEST_F(TerminalRun, CtrlCIsAKeyAtTheSingleKeyWaits) {
    dir.writeFile("DATES.TXT", "");
    PtyRun run(dir, withArgs({"7", "1", "X", "DATES.TXT"}));
    ASSERT_TRUE(waitForMenu(run));
    run.type("a");
    ASSERT_TRUE(run.waitFor(kindPrompt));
    run.type("d");
    ASSERT_TRUE(run.waitFor("Accept (y/n)"));
    run.type("\x03");
    ASSERT_TRUE(run.waitFor(kindPrompt)) << "a no goes back to the kind screen";
    run.type("\x03" "e");
    ASSERT_TRUE(waitForMenu(run)) << run.describe();
    run.type("\x03");
    ASSERT_TRUE(run.endsWithin(5));
    EXPECT_TRUE(WIFEXITED(run.waitStatus()) && WEXITSTATUS(run.waitStatus()) == 0) << run.describe();
    EXPECT_EQ(run.terminal().printed().find("*Break*"), std::string::npos) << run.describe();
    EXPECT_EQ(run.termiosChanges(), "");
    EXPECT_EQ(dir.readFile("DATES.TXT"), "");
}

// Between the notes of the tune Ctrl-C breaks the run, as in a prompted input.
TEST_F(TerminalRun, CtrlCDuringTheTuneIsABreak) {
    const std::string file = startFile(true);
    dir.writeFile("DATES.TXT", file);
    PtyRun run(dir, withArgs({"7", "1", "S", "DATES.TXT"}));
    // Its first three notes take 0.8 seconds at least; the title box comes after them.
    ASSERT_TRUE(run.stillRunningAfter(0.3)) << run.describe();
    run.type("\x03");
    ASSERT_TRUE(run.waitFor("*Break*"));
    ASSERT_TRUE(answerReport(run));
    expectCleanEnd(run, 130);
    EXPECT_EQ(run.terminal().printed().find(titleBox(std::string(24, ' ')).front()), std::string::npos) << "the break came after the tune";
    EXPECT_EQ(dir.readFile("DATES.TXT"), file);
}

// On a 25-row terminal printing scrolls rows 1 to 24 only: what row 25 shows stays there, and the
// menu sits on rows 18 to 23 above the cursor on row 24 however long the output was.
TEST_F(TerminalRun, Row25StaysWhileOutputScrolls) {
    std::string file;
    for (int i = 1; i <= 30; ++i) file += reminderLine("DAILY", "Reminder " + std::to_string(i), "D", "DM");
    dir.writeFile("DATES.TXT", file);
    RunOptions options = withArgs({"7", "1", "X", "DATES.TXT"});
    options.earlierRows.assign(24, "");
    options.earlierRows.push_back("bottom row before the start");
    PtyRun run(dir, options);
    struct Step { const char* what; std::string lastRow; const char* key; } steps[] = {
        {"at the start", "DAILY       Reminder 30", "d"},
        {"after the listing", listingRow("DAILY", "Reminder 30", "D", "DM"), "c"},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(waitForMenu(run)) << step.what;
        EXPECT_EQ(run.rowText(25), "bottom row before the start") << step.what;
        EXPECT_EQ(run.terminal().cursorRow(), 24) << step.what;
        EXPECT_EQ(expectMenuAboveCursor(run), 18) << step.what;
        EXPECT_EQ(run.rowText(17), "") << step.what;
        EXPECT_EQ(run.rowText(16), step.lastRow) << step.what;
        run.type(step.key);
    }
    expectCleanEnd(run);
    EXPECT_EQ(run.rowText(25), "bottom row before the start");
}

// The state letter of a process in /proc: R, S, T (stopped)...
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(") ");
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The run of the stop tests, from a fresh row or with the shell's cursor on the bottom row.
RunOptions stopTestOptions(bool fromBottomRow) {
    RunOptions options = withArgs({"7", "1", "X", "DATES.TXT"});
    if (fromBottomRow) {
        options.earlierRows.assign(24, "shell line");
        options.cursorRow = 25;
    }
    return options;
}

// Sends SIGTSTP and waits up to five seconds for the program to stand stopped.
testing::AssertionResult stopped(PtyRun& run) {
    run.sendSignal(SIGTSTP);
    for (int i = 0; i < 50 && processState(run.pid()) != 'T'; ++i) run.stillRunningAfter(0.1);
    if (const char state = processState(run.pid()); state != 'T') {
        return testing::AssertionFailure() << "not stopped (state " << state << ")\n" << run.describe();
    }
    return testing::AssertionSuccess();
}

// On a terminal nobody reads any more (a hung session), the program's output stalls in the middle
// of the daily pass; a SIGTERM still ends the run at once, the file's lock with it, and no byte
// of the reminder file is lost.
TEST_F(TerminalRun, SigtermWhileTheOutputStalls) {
    std::string file;
    for (int i = 0; i < 20000; ++i) file += reminderLine("DAILY", "Water plants " + std::to_string(i), "D", "DM");
    dir.writeFile("DATES.TXT", file);
    PtyRun run(dir, withArgs({"7", "1", "X", "DATES.TXT"}));
    ASSERT_TRUE(run.waitFor("Reminders for Fri 1990-06-15"));
    // From here on nothing is read: the terminal's buffer fills and the program's writes wait.
    for (int i = 0; i < 40 && processState(run.pid()) != 'S'; ++i) ::usleep(50000);
    ::usleep(500000);
    ASSERT_EQ(processState(run.pid()), 'S') << "the output did not stall";
    run.sendSignal(SIGTERM);
    for (int i = 0; i < 60 && processState(run.pid()) != 'Z'; ++i) ::usleep(50000);
    EXPECT_EQ(processState(run.pid()), 'Z') << "still waiting to write after the SIGTERM";
    ASSERT_TRUE(run.endsWithin());
    EXPECT_TRUE(WIFSIGNALED(run.waitStatus()) && WTERMSIG(run.waitStatus()) == SIGTERM) << run.describe();
    EXPECT_EQ(run.terminal().printed().find("Continue (C,space)"), std::string::npos) << "the output never stalled";
    EXPECT_EQ(run.termiosChanges(), "");
    EXPECT_TRUE(dir.readFile("DATES.TXT") == file) << "the reminder file changed";
}

// Stopped and continued, from a fresh row and from the bottom row of the text area: while stopped
// the terminal has its own mode and the whole screen scrolls for the shell's lines, which leave
// the cursor on row 25. Going on, the program takes raw mode and its scroll region again with the
// cursor back in the text area, so the next lines each get a row of their own.
TEST_F(TerminalRun, StoppedAndContinued) {
    const std::string regionOn = "\x1b" "7\x1b[1;24r\x1b" "8", regionOff = "\x1b" "7\x1b[r\x1b" "8";
    const std::string shellLines = "\r\n[1]+  Stopped    agendum 7 1 X DATES.TXT\r\n$ fg\r\n";
    for (const bool fromBottomRow : {false, true}) {
        SCOPED_TRACE(fromBottomRow ? "from the bottom row" : "from a fresh row");
        dir.writeFile("DATES.TXT", startFile(true));
        PtyRun run(dir, stopTestOptions(fromBottomRow));
        ASSERT_TRUE(waitForMenu(run));
        ASSERT_NE(run.termiosChanges(), "") << "the menu waits in raw mode";
        ASSERT_EQ(run.terminal().cursorRow() == 24, fromBottomRow) << run.describe();
        const std::size_t before = run.raw().size();
        ASSERT_TRUE(stopped(run));
        run.stillRunningAfter(0.1);
        EXPECT_EQ(run.termiosChanges(), "") << "the terminal's own mode while stopped";
        EXPECT_NE(run.raw().find(regionOff, before), std::string::npos) << testing::PrintToString(run.raw().substr(before));
        run.showFromAnotherProgram(shellLines);
        run.stillRunningAfter(0.1);
        ASSERT_EQ(run.terminal().cursorRow() == 25, fromBottomRow) << run.describe();

        run.sendSignal(SIGCONT);
        for (int i = 0; i < 50 && run.raw().find(regionOn, before) == std::string::npos; ++i) run.stillRunningAfter(0.1);
        EXPECT_NE(run.raw().find(regionOn, before), std::string::npos) << testing::PrintToString(run.raw().substr(before));
        EXPECT_NE(run.termiosChanges(), "") << "raw again";
        run.type("a");
        ASSERT_TRUE(run.waitFor("(O)nce "));
        run.type("y");
        ASSERT_TRUE(run.waitFor("Reminder date (eg 1-23) ? "));
        const int row = run.terminal().cursorRow();
        EXPECT_LE(row, 24);
        EXPECT_EQ(run.rowText(row), "Reminder date (eg 1-23) ?") << run.describe();
        EXPECT_EQ(run.rowText(row - 1), "Yearly") << run.describe();
        EXPECT_EQ(run.rowText(row - 2), "To exit date entry enter E") << run.describe();
        run.type("e\r");
        ASSERT_TRUE(run.waitFor("(O)nce "));
        run.type("e");
        ASSERT_TRUE(waitForMenu(run));
        run.type("c");
        ASSERT_TRUE(run.endsWithin(3)) << "the key was not taken at once";
        EXPECT_TRUE(WIFEXITED(run.waitStatus()) && WEXITSTATUS(run.waitStatus()) == 0) << run.describe();
        EXPECT_EQ(run.termiosChanges(), "");
    }
}

// Stopped at a question, from a fresh row and from the bottom row: the shell's lines move the
// cursor to column 1 of a later row, and going on the program asks the terminal where it is,
// so the answer typed after it is edited where it stands.
TEST_F(TerminalRun, StoppedAtAQuestionAndContinued) {
    for (const bool fromBottomRow : {false, true}) {
        SCOPED_TRACE(fromBottomRow ? "from the bottom row" : "from a fresh row");
        TempDir each;
        each.writeFile("DATES.TXT", "");
        PtyRun run(each, stopTestOptions(fromBottomRow));
        ASSERT_TRUE(toDailyMessage(run));
        ASSERT_TRUE(stopped(run));
        run.showFromAnotherProgram("\r\n[1]+  Stopped    agendum 7 1 X DATES.TXT\r\n$ fg\r\n");
        run.sendSignal(SIGCONT);
        // The keys wait for the answer to the question the program asks as it goes on.
        for (int i = 0; i < 50 && run.raw().rfind("\x1b[6n") == run.raw().find("\x1b[6n"); ++i)
            run.stillRunningAfter(0.1);
        run.stillRunningAfter(0.2);
        run.type("abc\x1b[D\x1b[DX");
        ASSERT_TRUE(run.waitUntil([](const TerminalModel& t) { return t.rowText(t.cursorRow()) == "aXbc"; },
                                  "the answer edited where it stands", 3));
        EXPECT_EQ(run.terminal().cursorColumn(), 3);
        run.type("\r");
        ASSERT_TRUE(run.waitFor(kindPrompt));
        ASSERT_TRUE(closedFromTheDialogue(run));
        EXPECT_EQ(each.readFile("DATES.TXT"), reminderLine("DAILY", "aXbc", "D", "DM"));
    }
}

// Stopped in the middle of an answer, from a fresh row and from the bottom row: the shell's lines
// leave the cursor at the start of a row of their own. Going on, the answer so far is shown again
// there behind its prompt, and the keys that follow edit it where it is shown.
TEST_F(TerminalRun, StoppedAndContinuedInAnAnswer) {
    const std::string shellLines =
        "\r\n[1]+  Stopped    agendum 7 1 X DATES.TXT\r\n$ fg\r\nagendum 7 1 X DATES.TXT\r\n";
    const std::string prompt = "Reminder date (eg 1-23) ? ";
    for (const bool fromBottomRow : {false, true}) {
        SCOPED_TRACE(fromBottomRow ? "from the bottom row" : "from a fresh row");
        TempDir each;
        each.writeFile("DATES.TXT", "");
        PtyRun run(each, stopTestOptions(fromBottomRow));
        ASSERT_TRUE(waitForMenu(run));
        run.type("a");
        ASSERT_TRUE(run.waitFor("(O)nce "));
        run.type("y");
        ASSERT_TRUE(run.waitFor(prompt));
        run.type("12-2");
        ASSERT_TRUE(run.waitFor("12-2"));
        ASSERT_TRUE(stopped(run));
        run.showFromAnotherProgram(shellLines);
        run.stillRunningAfter(0.1);
        const int shellRow = run.terminal().cursorRow();
        run.sendSignal(SIGCONT);
        ASSERT_TRUE(run.waitUntil([&](const TerminalModel& t) { return t.rowText(t.cursorRow()) == prompt + "12-2"; },
                                  "the answer shown again", 3))
            << run.describe();
        const int row = run.terminal().cursorRow();
        EXPECT_EQ(run.rowText(row - 1), "agendum 7 1 X DATES.TXT") << run.describe();
        EXPECT_EQ(row, std::min(shellRow, 24)) << run.describe();
        EXPECT_EQ(run.terminal().cursorColumn(), static_cast<int>(prompt.size() + 5)) << run.describe();
        // Backspace, then Left, Delete and End: each edit lands on the row shown.
        run.type(
            "\x7f"
            "5\x1b[D\x1b[3~\x1b[F6");
        ASSERT_TRUE(run.waitUntil([&](const TerminalModel& t) { return t.rowText(row) == prompt + "12-6"; },
                                  "the edits on the row shown", 3))
            << run.describe();
        EXPECT_EQ(run.terminal().cursorColumn(), static_cast<int>(prompt.size() + 5)) << run.describe();
        run.type("\r");
        ASSERT_TRUE(run.waitFor("Accept (y/n)"));
        const int until = run.terminal().cursorRow() - 3;
        EXPECT_EQ(run.rowText(until), "Every year the reminder will be displayed until 12-06") << run.describe();
        EXPECT_EQ(run.rowText(until - 2), prompt + "12-6") << run.describe();
        run.type("n");
        ASSERT_TRUE(run.waitFor(prompt));
        run.type("e\r");
        ASSERT_TRUE(run.waitFor(kindPrompt));
        ASSERT_TRUE(closedFromTheDialogue(run));
        EXPECT_EQ(each.readFile("DATES.TXT"), "");
    }
}

// Started with standard input closed (agendum <&-), the program reads it as an input that has
// ended: it ends by itself at the menu.
TEST_F(TerminalRun, ClosedInputEndsAtTheMenu) {
    const std::string file = reminderLine("DAILY", "Water plants", "D", "DM");
    dir.writeFile("DATES.TXT", file);
    RunOptions options = withArgs({"7", "1", "X", "DATES.TXT"});
    options.inputClosed = true;
    // On the real date: the date library opens a descriptor of its own as it loads, which would
    // take the closed number before the program starts.
    options.environment = {"LD_PRELOAD"};
    PtyRun run(dir, options);
    ASSERT_TRUE(waitForMenu(run));
    ASSERT_TRUE(run.endsWithin(5));
    EXPECT_TRUE(WIFEXITED(run.waitStatus()) && WEXITSTATUS(run.waitStatus()) == 0) << run.describe();
    EXPECT_EQ(dir.readFile("DATES.TXT"), file);
}

// On a dumb terminal the cursor cannot move: an edit that would move it shows the line again, so
// the screen shows the answer that is taken.
TEST_F(TerminalRun, DumbTerminalShowsTheEditedLine) {
    dir.writeFile("DATES.TXT", "");
    RunOptions options = withArgs({"7", "1", "X", "DATES.TXT"});
    options.environment = {"TERM=dumb"};
    PtyRun run(dir, options);
    ASSERT_TRUE(toDailyMessage(run));
    run.type(
        "abx\x7f"
        "d\x1b[D"
        "c\x1b[H"
        "X\r");
    ASSERT_TRUE(run.waitFor(kindPrompt));
    EXPECT_NE(run.terminal().printed().find("Enter reminder message ? Xabcd\n"), std::string::npos) << run.describe();
    ASSERT_TRUE(closedFromTheDialogue(run));
    EXPECT_EQ(dir.readFile("DATES.TXT"), reminderLine("DAILY", "Xabcd", "D", "DM"));
}

// In a locale whose character set is not UTF-8, each code page 437 character the set has is shown
// as itself and typed as itself, the frames are drawn with ASCII lines, and what the set lacks is
// a question mark on the screen and refused when typed.
TEST_F(TerminalRun, CharacterSetOfTheLocale) {
    struct Case {
        const char* charmap;
        const char* shown;   // the due line's message
        const char* typed;   // the message typed, in the locale's bytes
        const char* stored;  // that message in the file
    } cases[] = {
        {"ISO-8859-1",
         "Caf\xe9 \xa3"
         "5 stra\xdf"
         "e \xbd",
         "M\xfcller \xc0\xe9", "M\x81ller \x82"},
        {"ISO-8859-15",
         "Caf\xe9 \xa3"
         "5 stra\xdf"
         "e ?",
         "M\xfcller \xa4\xe9", "M\x81ller \x82"},
        {"ANSI_X3.4-1968", "Caf? ?5 stra?e ?", "M\xfcller x", "Mller x"},
    };
    // The locales are made for the test, in a folder of their own that the program is told of.
    TempDir locales;
    for (const Case& c : cases) {
        const std::string locale = std::string("en_US.") + c.charmap;
        SCOPED_TRACE(locale);
        const std::string make =
            std::string("localedef -c -i en_US -f ") + c.charmap + " '" + locales.file(locale) + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) == -1 || !std::filesystem::exists(locales.file(locale + "/LC_CTYPE"))) {
            GTEST_SKIP() << "cannot make the locale " << locale << " with localedef (Debian package locales)";
        }
        TempDir each;
        const std::string existing = reminderLine("DAILY",
                                                  "Caf\x82 \x9c"
                                                  "5 stra\xe1"
                                                  "e \xab",
                                                  "D", "DM");
        each.writeFile("DATES.TXT", existing);
        const PipeResult result =
            runThroughPipes(each, {"7", "1", "X", "DATES.TXT"}, std::string("ady") + c.typed + "\rec", 10, locale,
                            {"LOCPATH=" + locales.path()});
        ASSERT_TRUE(result.finished) << result.output;
        EXPECT_NE(result.output.find("+========================+\n|      AGENDUM V2.1      |\n"), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find(std::string("DAILY       ") + c.shown + "\n"), std::string::npos) << result.output;
        EXPECT_EQ(each.readFile("DATES.TXT"), existing + reminderLine("DAILY", c.stored, "D", "DM"));
    }
}

// Typed glyphs whose code page 437 code is a control code are refused with the bell; before,
// the note (13) ended the message and the rest went to the next screen. So is the field mark
// (240), which a message may not hold.
TEST_F(TerminalRun, TypedGlyphsOfControlCodesAreRefused) {
    dir.writeFile("DATES.TXT", "");
    PtyRun run(dir, withArgs({"7", "1", "X", "DATES.TXT"}));
    ASSERT_TRUE(toDailyMessage(run));
    const int bellsBefore = run.terminal().bells();
    run.type("a\u266Ab\u25D9c\u2190d\u2192e\u2022f\u25CBg\u2302h\u2261\r");
    ASSERT_TRUE(run.waitFor(kindPrompt));
    EXPECT_EQ(run.terminal().bells() - bellsBefore, 8);
    ASSERT_TRUE(closedFromTheDialogue(run));
    EXPECT_EQ(dir.readFile("DATES.TXT"), reminderLine("DAILY", "abcdefgh", "D", "DM"));
}

}  // namespace
}  // namespace agendum
