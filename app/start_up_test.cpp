/*
 * Exercises startUp alone and the whole of runProgram on in-memory devices. The StartScreen tests
 * go through startUpOn and then read screen cells and recorded notes; the RunProgram tests check
 * the exit status, signal number, failure note, transcript and files that a run leaves behind.
 * Command line and files have to be set before the call, because the start-up reads them straight
 * away. Two keyboards defined here break off or fail a wait, to reach the paths where a run is cut
 * short.
 */
#include "app/start_up.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/daily_pass.h"
#include "platform/console/memory_console.h"
#include "platform/files/memory_system.h"
#include "platform/sound/recording_tone.h"
#include "platform/run_error.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "store/reminder_file.h"
#include "store/rewrite.h"
#include "tests/support/boxes.h"
#include "tests/support/memory_platform.h"
#include "tests/support/reminder_line.h"

namespace agendum {
namespace {

constexpr const char* reminderFile = "DATES.{X}";
constexpr unsigned char savedAttribute = 0x17;   // white on blue
constexpr unsigned char chosenAttribute = 0x4E;  // "14 4": yellow on red

// A console that notes, at the first text printed, how far the tune had got.
class WatchedConsole : public Console {
public:
    // Keeps references only, so the screen and the tone must outlive this console.
    WatchedConsole(MemoryConsole& screen, RecordingTone& tone) : screen_(screen), tone_(tone) {}
    // The three calls that put text on the screen record the moment before they pass the text on.
    // Colour changes, cursor moves and the bell are passed on without being counted as a first
    // print.
    void printText(std::string_view text) override { firstPrint(); screen_.printText(text); }
    void printLine(std::string_view text) override { firstPrint(); screen_.printLine(text); }
    void tabTo(float column) override { screen_.tabTo(column); }
    void setColours(float foreground, float background) override { screen_.setColours(foreground, background); }
    int cellAttribute(float row, float column) override { return screen_.cellAttribute(row, column); }
    int cursorRow() const override { return screen_.cursorRow(); }
    int cursorColumn() const override { return screen_.cursorColumn(); }
    void moveCursor(int row, int column) override { screen_.moveCursor(row, column); }
    void writeText(std::string_view text) override { firstPrint(); screen_.writeText(text); }
    void bell() override { screen_.bell(); }

    // Empty until some text is printed, which keeps "nothing printed" apart from "printed after
    // zero notes".
    std::optional<std::size_t> notesAtFirstPrint;
    double clockAtFirstPrint = -1;

private:
    void firstPrint() {
        // Later prints must not overwrite the values taken at the first one.
        if (notesAtFirstPrint) return;
        notesAtFirstPrint = tone_.notes().size();
        clockAtFirstPrint = tone_.clockNow();
    }
    MemoryConsole& screen_;
    RecordingTone& tone_;
};

// Keys from a list; once they run out, every wait is broken off by a signal (0: Ctrl-C).
class InterruptedKeyboard : public Keyboard {
public:
    InterruptedKeyboard(std::vector<std::string> keys, int signalNumber)
        : keys_(std::move(keys)), signalNumber_(signalNumber) {}
    std::string pollKey(bool wait) override {
        // A poll that does not wait uses up no key and raises nothing, so flushing the keyboard
        // neither eats the list nor counts as an interruption.
        if (!wait) return "";
        if (next_ < keys_.size()) return keys_[next_++];
        // Counted before the throw, so a test can tell how many waits were broken off, including
        // one whose exception was taken as a key.
        ++interruptions;
        if (signalNumber_ == 0) throw BreakRequested{};
        throw SignalReceived{signalNumber_};
    }
    bool interactive() const override { return true; }
    int interruptions = 0;

private:
    std::vector<std::string> keys_;
    std::size_t next_ = 0;
    int signalNumber_;
};

// Member order matters: watched binds to console and tone, so it is declared after both.
struct Machine {
    explicit Machine(int cursorRow = 1) : console(cursorRow, savedAttribute) {}
    MemoryConsole console;
    RecordingTone tone;
    MemorySystem system;
    WatchedConsole watched{console, tone};
};

// Runs startUp once and drops the Program on return, which leaves the machine's screen, notes and
// files to examine. The reminder file is set even when fileBytes is empty, since a missing file
// would end the start-up with an error. The keyboard has no keys, as these start-ups are not meant
// to wait for one.
void startUpOn(Machine& machine, const std::vector<std::string>& commandLine, const std::string& fileBytes) {
    machine.system.setDate("01-24-1990");
    machine.system.setCommandLine(commandLine);
    machine.system.setFile(reminderFile, fileBytes);
    ScriptedKeyboard keyboard;
    Platform io{machine.watched, keyboard, machine.tone, machine.system};
    Program program{io};
    startUp(program);
}

TEST(StartScreen, RowsAndColours) {
    Machine machine;
    startUpOn(machine, {"14", "4", "X", "DATES.{X}"}, "");
    const std::vector<std::string> box = titleBox(std::string(creditLine));
    const std::vector<std::string> rows = {
        "", box[0], box[1], box[2], box[3],
        "Reminders for Wed 1990-01-24",
        "1st. week of Fortnight.",
        "",
    };
    // Entry i belongs on screen row i + 1, so the four box lines, entries 1 to 4, are on rows 2 to
    // 5.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(machine.console.rowText(int(i) + 1), rows[i]) << i;
    for (int row = 2; row <= 5; ++row) {
        EXPECT_EQ(rows[row - 1].size(), 26u);
        for (int column = 1; column <= 26; ++column)
            EXPECT_EQ(machine.console.attributeAt(row, column), chosenAttribute) << row << "," << column;
        // Column 27 is the first one right of the 26-column box and shows that the chosen colours
        // stop at its edge.
        EXPECT_EQ(machine.console.attributeAt(row, 27), savedAttribute) << row;
    }
    // Row 8 is the blank line. 28 columns are exactly the length of the date line on row 6.
    for (int row : {6, 7, 9})
        for (int column = 1; column <= 28; ++column)
            EXPECT_EQ(machine.console.attributeAt(row, column), savedAttribute) << row << "," << column;
    EXPECT_TRUE(machine.tone.notes().empty());
}

TEST(StartScreen, NoticeLineIsUnscrambledAsPrinted) {
    Machine machine;
    startUpOn(machine, {"14", "4", "X", "DATES.{X}"}, "");
    const std::string notice = machine.console.rowText(9);
    // Has to stop the test on a mismatch, because the loop below uses positions in notice to index
    // noticeLine.
    ASSERT_EQ(notice.size(), noticeLine.size());
    EXPECT_NE(notice, std::string(noticeLine.begin(), noticeLine.end()));
    for (std::size_t k = 0; k < notice.size(); ++k) {
        const auto shown = static_cast<unsigned char>(notice[k]);
        EXPECT_GE(shown, 32) << k;
        // XOR with the same key undoes itself, so applying it to a shown character must give back
        // the stored one.
        EXPECT_EQ(shown ^ static_cast<unsigned char>(noticeKey), noticeLine[k]) << k;
    }
    EXPECT_EQ(machine.console.rowText(10), "");
}

// With box line 4 on the bottom row, its line end scrolls in a blank row in the colours then set.
TEST(StartScreen, LineEndAfterTheBoxIsInSavedColours) {
    // From row 20 the first line end moves to row 21 and the box fills rows 21 to 24. Five line
    // ends follow, after the box, the date, the week, the blank line and the notice, and each
    // scrolls once, so the box's last line ends on row 19.
    Machine machine(20);
    startUpOn(machine, {"14", "4", "X", "DATES.{X}"}, "");
    EXPECT_EQ(machine.console.rowText(19), titleBox(std::string(creditLine)).back());
    EXPECT_EQ(machine.console.rowText(20), "Reminders for Wed 1990-01-24");
    // The date covers only the first 28 columns; the cells beyond it still have the colours the
    // row was scrolled in with, so all 80 are checked.
    for (int column = 1; column <= 80; ++column)
        EXPECT_EQ(machine.console.attributeAt(20, column), savedAttribute) << column;
    EXPECT_EQ(machine.console.attributeAt(19, 1), chosenAttribute);
}

TEST(StartScreen, TuneOnlyForTheSoundWordS) {
    // Case does not matter, but the whole word does: SOUND begins with S and still plays nothing.
    struct Case { const char* soundWord; bool tune; } cases[] = {
        {"S", true}, {"s", true}, {"X", false}, {"SOUND", false},
    };
    // The screen of a run without sound is the reference; the tune must not change a single row of
    // it.
    Machine silent;
    startUpOn(silent, {"14", "4", "X", "DATES.{X}"}, "");
    for (const Case& c : cases) {
        Machine machine;
        startUpOn(machine, {"14", "4", c.soundWord, "DATES.{X}"}, "");
        const auto& notes = machine.tone.notes();
        for (int row = 1; row <= 10; ++row)
            EXPECT_EQ(machine.console.rowText(row), silent.console.rowText(row)) << c.soundWord << " row " << row;
        if (!c.tune) {
            EXPECT_TRUE(notes.empty()) << c.soundWord;
            continue;
        }
        // Stops the test on a wrong count, as notes[3] is read below.
        ASSERT_EQ(notes.size(), 4u) << c.soundWord;
        // Each note waits for the one before; the box comes while the fourth still sounds.
        for (std::size_t i = 1; i < notes.size(); ++i)
            EXPECT_GE(notes[i].startedAt, notes[i - 1].startedAt + notes[i - 1].seconds) << i;
        // Comparing the optional with 4 also fails if nothing was printed at all.
        EXPECT_EQ(machine.watched.notesAtFirstPrint, 4u) << c.soundWord;
        EXPECT_EQ(machine.watched.clockAtFirstPrint, notes[3].startedAt) << c.soundWord;
        EXPECT_LT(machine.watched.clockAtFirstPrint, notes[3].startedAt + notes[3].seconds);
    }
}

// The exit status is the error's number; the note on standard error names a missing file as it
// was typed, as a word for the shell.
TEST(RunProgram, FailingStartUpShowsOnlyTheReport) {
    const std::string makeIt = "; make it first (an empty file will do): touch ";
    // One character over the limit. The copy command around the name takes 16 characters before it
    // and 5 after it, so 124 - 21 = 103 are left, and this name has 104.
    const std::string tooLong(longestReminderFileName + 1, 'a');
    struct Case {
        std::vector<std::string> commandLine;
        bool reminderFileExists;
        const char* message;
        int status;
        // Tells whether the run got as far as emptying the scratch file. Bad words and a missing
        // file fail earlier; a colour out of range is noticed only when the start screen sets it,
        // after the files are opened.
        bool scratchOpened;
        std::string note;  // said on standard error after the report
    } cases[] = {
        {{}, false, "File not found", 53, false, "DATES.{X}: no such file" + makeIt + "'DATES.{X}'"},
        {{"7", "1", "S", "dates.{x}"}, false, "File not found", 53, false,
         "DATES.{X}: no such file" + makeIt + "'dates.{x}'"},
        {{"7", "1", "S", "my dates.txt"}, false, "File not found", 53, false,
         "MY DATES.TXT: no such file" + makeIt + "'my dates.txt'"},
        {{"7", "1", "S", "it's.txt"}, false, "File not found", 53, false,
         "IT'S.TXT: no such file" + makeIt + "'it'\\''s.txt'"},
        {{"7", "1", "S", "-notes.txt"}, false, "File not found", 53, false,
         "-NOTES.TXT: no such file" + makeIt + "-- -notes.txt"},
        {{"7", "1", "S", "/home/ann/notes.txt"}, false, "File not found", 53, false,
         "/HOME/ANN/NOTES.TXT: no such file" + makeIt + "/home/ann/notes.txt"},
        {{"7", "1", "S"}, true, "Illegal function call", 5, false,
         "give no words or all four: FOREGROUND BACKGROUND SOUND FILE"},
        {{"7 1 S"}, true, "Illegal function call", 5, false,
         "give no words or all four: FOREGROUND BACKGROUND SOUND FILE"},
        // A colour out of range fails at the first switch, before the tune and the box.
        {{"32", "1", "S", "DATES.{X}"}, true, "Illegal function call", 5, true, "Illegal function call (error 5)"},
        {{"7", "1", "S", tooLong}, true, "Bad file name", 64, false,
         "a file name of 104 characters is too long: the copy command that replaces the file, \"copy {temp}.{x} "
         "NAME >nul\", may hold 124 characters, which leaves 103 for the name"},
    };
    const std::string original = reminderLine("DAILY", "Walk", "D", "DM");
    for (const Case& c : cases) {
        // The single key x answers the report's wait; the exhausted check below proves that the
        // report did wait.
        MemoryPlatform machine(1, savedAttribute, {"x"});
        // Names the platform's parts by reference, so the checks after the run see what the run
        // changed.
        auto& [console, keyboard, tone, system, io] = machine;
        SCOPED_TRACE(testing::PrintToString(c.commandLine));
        system.setCommandLine(c.commandLine);
        if (c.reminderFileExists) system.setFile(reminderFile, original);

        std::string note;
        const RunEnd end = runProgram(io, &note);
        EXPECT_EQ(end.exitStatus, c.status);
        EXPECT_EQ(end.signalNumber, 0);
        EXPECT_EQ(note, c.note);
        const std::string& shown = console.transcript();
        // Position 1, after a lone line end, means that neither the title box nor other text came
        // before the report.
        EXPECT_EQ(shown.find(c.message), 1u) << shown;
        EXPECT_EQ(shown.substr(0, 1), "\n");
        EXPECT_NE(shown.find("Hit any key to return to system"), std::string::npos);
        EXPECT_TRUE(keyboard.exhausted());
        // Holds even for the cases with sound word S, because each of them fails before the tune
        // starts.
        EXPECT_TRUE(tone.notes().empty());
        // A file that was missing must still be missing: the failed run may not create it.
        EXPECT_EQ(system.file(reminderFile), c.reminderFileExists ? std::optional(original) : std::nullopt);
        EXPECT_EQ(system.file(std::string(scratchFileName)),
                  c.scratchOpened ? std::optional<std::string>("") : std::nullopt);
    }
}

TEST(RunProgram, BadLineStopsThePassAndKeepsTheFile) {
    const std::string separator(1, fieldSeparator);
    const std::string first = reminderLine("DAILY", "Walk", "D", "DM");
    // The second line is put together by hand so that its third field, D, runs into the line end
    // without a separator. The valid line after it would be shown if the pass skipped the bad one
    // and went on.
    const std::string file = first + "DAILY" + separator + "Only two" + separator + "D\r\n" +
                             reminderLine("DAILY", "Never shown", "D", "DM");
    MemoryPlatform machine(1, savedAttribute, {"x"});
    auto& [console, keyboard, tone, system, io] = machine;
    system.setCommandLine({"7", "1", "X", "DATES.{X}"});
    system.setFile(reminderFile, file);

    std::string note;
    EXPECT_EQ(runProgram(io, &note).exitStatus, 5);
    EXPECT_EQ(note, "DATES.{X} line 2: the third field has no end mark (character 240); the file was not changed");
    EXPECT_EQ(console.rowText(6), "Reminders for Fri 1990-06-15");
    EXPECT_EQ(console.rowText(10), "DAILY       Walk");
    // The first reminder's line end leaves the cursor on row 11, and the report's leading line end
    // moves on to row 12.
    EXPECT_EQ(console.rowText(11), "");
    // rfind with position 0 can match only at the start of the row, so this is a test of how the
    // row begins.
    EXPECT_EQ(console.rowText(12).rfind("Illegal function call", 0), 0u) << console.rowText(12);
    EXPECT_EQ(console.transcript().find("Never shown"), std::string::npos);
    EXPECT_EQ(system.file(reminderFile), file);
    // The good line had already been copied to the scratch file when the second one failed.
    EXPECT_EQ(system.file(std::string(scratchFileName)), first);
    // The error leaves startUp before the rewrite, so no copy command was given and the reminder
    // file kept its bytes.
    EXPECT_TRUE(system.shellCommands().empty());
}

TEST(RunProgram, NormalEndAfterTheMenu) {
    // The key x is for the menu: cleared of bit 5 it is X, which is none of A, R and D, so the
    // program ends there.
    MemoryPlatform machine(1, savedAttribute, {"x"});
    auto& [console, keyboard, tone, system, io] = machine;
    system.setCommandLine({"7", "1", "X", "DATES.{X}"});
    const std::string kept = reminderLine("DAILY", "Walk", "D", "DM");
    // On the platform's date, 1990-06-15, the first reminder is a day past and is dropped by the
    // daily pass; the daily one stays.
    system.setFile(reminderFile, reminderLine("1990-06-14", "Gone", "O", "1990-06-01") + kept);

    const RunEnd end = runProgram(io);
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_EQ(end.signalNumber, 0);
    EXPECT_TRUE(keyboard.exhausted());
    EXPECT_EQ(console.rowText(10), "DAILY       Walk");
    EXPECT_EQ(system.file(reminderFile), kept);
}

// A signal ends the run with its number, also while a report waits; a Ctrl-C there ends it as a
// key, with the report's status. The break report's status is 130.
TEST(RunProgram, InterruptedWaits) {
    // With the file present the broken wait is the menu's, otherwise the fatal report's. A signal
    // leaves at once from either, with status 0 and its own number. A Ctrl-C at the menu leads to
    // the break report, whose own wait is broken off as well, hence two interruptions; in the
    // fatal report it counts as the key, and status 53 stays.
    struct Case {
        bool reminderFileExists;  // false: the wait is the fatal report's
        int signalNumber;
        RunEnd end;
        int interruptions;
        const char* shown;
    } cases[] = {
        {true, 15, {0, 15}, 1, "DAILY       Walk"},
        {false, 1, {0, 1}, 1, "File not found"},
        {true, 0, {130, 0}, 2, "*Break*"},
        {false, 0, {53, 0}, 1, "File not found"},
    };
    for (const Case& c : cases) {
        MemoryConsole console(1, savedAttribute);
        // No keys are listed, so the very first wait is broken off.
        InterruptedKeyboard keyboard({}, c.signalNumber);
        RecordingTone tone;
        MemorySystem system;
        system.setCommandLine({"7", "1", "X", "DATES.{X}"});
        if (c.reminderFileExists) system.setFile(reminderFile, reminderLine("DAILY", "Walk", "D", "DM"));
        Platform io{console, keyboard, tone, system};

        const RunEnd end = runProgram(io);
        EXPECT_EQ(end.exitStatus, c.end.exitStatus) << c.signalNumber;
        EXPECT_EQ(end.signalNumber, c.end.signalNumber) << c.signalNumber;
        EXPECT_EQ(keyboard.interruptions, c.interruptions) << c.signalNumber;
        EXPECT_NE(console.transcript().find(c.shown), std::string::npos) << c.signalNumber;
    }
}

// Running out of memory, or a text too long for its type, ends with the report instead of an
// abort, and the reminder file stays as the start-up left it.
TEST(RunProgram, OutOfMemoryAndStringSpaceEndWithTheReport) {
    struct Case {
        // A function, because the two cases throw different exception types, each of which
        // runProgram catches separately.
        std::function<void()> raise;
        const char* message;
        int status;
        const char* note;
    } cases[] = {
        {[] { throw std::bad_alloc(); }, "Out of memory", 7,
         "a text needed more memory than the program may use"},
        {[] { throw std::length_error("basic_string::_M_create"); }, "Out of string space", 14,
         "a text grew longer than a text may be"},
    };
    for (const Case& c : cases) {
        // The menu's key wait is where the memory runs out; the report's key wait gets a key.
        class FailingKeyboard : public Keyboard {
        public:
            // The reference stays valid because the case outlives the keyboard, which is built
            // anew in each turn of the loop.
            explicit FailingKeyboard(const std::function<void()>& raise) : raise_(raise) {}
            std::string pollKey(bool wait) override {
                // The menu's flush before its box must pass quietly, so that the failure strikes
                // in the wait itself.
                if (!wait) return "";
                if (!raised_) {
                    // Set before the call, since raise_ throws and nothing after it would run.
                    // Otherwise the report's own wait would throw again instead of getting its
                    // key.
                    raised_ = true;
                    raise_();
                }
                return "x";
            }
            bool interactive() const override { return true; }

        private:
            const std::function<void()>& raise_;
            bool raised_ = false;
        } keyboard(c.raise);
        MemoryConsole console(1, savedAttribute);
        RecordingTone tone;
        MemorySystem system;
        system.setCommandLine({"7", "1", "X", "DATES.{X}"});
        const std::string kept = reminderLine("DAILY", "Walk", "D", "DM");
        system.setFile(reminderFile, kept);
        Platform io{console, keyboard, tone, system};

        std::string note;
        EXPECT_EQ(runProgram(io, &note).exitStatus, c.status) << c.message;
        // The leading line end ensures that the message starts a row of its own.
        EXPECT_NE(console.transcript().find(std::string("\n") + c.message + " in module AGENDUM  at address "),
                  std::string::npos)
            << console.transcript();
        EXPECT_NE(console.transcript().find("Hit any key to return to system"), std::string::npos) << c.message;
        // The note is runProgram's own wording; the text carried by the length_error does not
        // reach it.
        EXPECT_EQ(note, c.note);
        // The start-up has already rewritten the file by the time the menu waits, and a daily
        // reminder comes through that unchanged.
        EXPECT_EQ(system.file(reminderFile), kept) << c.message;
    }
}

}  // namespace
}  // namespace agendum
