/*
 * Runs the whole start-up on an in-memory machine and checks what the daily pass leaves behind:
 * the due lines on the console, the retained lines in the reminder file and in the scratch file,
 * and the notes. Each case gets a fresh machine, fills it through startOn, and then reads results
 * from the machine, which outlives the program run on it. Due lines are looked for at fixed rows
 * counted from the top of the screen, so a change to the start screen's height moves firstDueRow
 * for all these tests.
 */
#include "app/daily_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/calendar.h"
#include "app/start_up.h"
#include "platform/console/memory_console.h"
#include "platform/files/memory_system.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "platform/sound/recording_tone.h"
#include "store/rewrite.h"
#include "tests/support/memory_platform.h"
#include "tests/support/reminder_line.h"
#include "tests/support/test_support.h"

namespace agendum {
namespace {

constexpr const char* reminderFile = "DATES.{X}";
// Row 1 is the empty line, 2 to 5 the box, 6 and 7 the header, 9 the notice line.
constexpr int firstDueRow = 10;

using Machine = MemoryPlatform;

// The start-up up to the menu, on date with the given reminder file and no tune.
void startOn(Machine& machine, const std::string& date, const std::string& fileBytes) {
    // Date, command line and file are set before startUp runs, because it reads all three. The
    // colours are given as numbers, so none is drawn at random, and a sound word other than S
    // keeps the tune out. A RunError from startUp passes through to the caller, with the machine
    // still there to be examined.
    machine.system.setDate(date);
    machine.system.setCommandLine({"7", "1", "X", "DATES.{X}"});
    machine.system.setFile(reminderFile, fileBytes);
    Program program{machine.io};
    startUp(program);
}

// The expected due line: the message starts in column 13, so "DAILY" is followed by 7 blanks. when
// must have at most 12 characters, as the number of blanks is an unsigned difference; longer ones
// are spelled out in DueLinePlacement.
std::string dueRow(const std::string& when, const std::string& message) {
    return when + std::string(12 - when.size(), ' ') + message;
}

// Being due and being retained are separate answers, so each case states both: a reminder that is
// not due yet stays in the file, and in this table only the once reminder past its until-date
// leaves it. A yearly period may run across the new year: 12-20 to 01-05 is due on 12-25-1990 and
// on 01-03-1991, and shows 1991-01-05 both times.
TEST(DailyPass, DueAndRetainedByKind) {
    struct Case {
        const char* date;
        const char* when;
        const char* kind;
        const char* from;
        const char* shown;  // the when of the due line, or nullptr when not due
        bool retained;
    } cases[] = {
        // Once: due from its from-date through its until-date, dropped after that.
        {"06-15-1990", "1990-06-15", "O", "1990-06-10", "1990-06-15", true},
        {"06-16-1990", "1990-06-15", "O", "1990-06-10", nullptr, false},
        {"06-15-1990", "1990-06-30", "O", "1990-06-20", nullptr, true},
        {"06-15-1990", "1990-06-15", "O", "1990-06-15", "1990-06-15", true},
        {"06-14-1990", "1990-06-15", "O", "1990-06-15", nullptr, true},
        // Yearly: shown with the until-date of this or next year.
        {"06-15-1990", "12-31", "Y", "01-01", "1990-12-31", true},
        {"12-25-1990", "01-05", "Y", "12-20", "1991-01-05", true},
        {"01-03-1991", "01-05", "Y", "12-20", "1991-01-05", true},
        {"06-15-1990", "01-05", "Y", "12-20", nullptr, true},
        {"03-10-1990", "03-10", "Y", "03-01", "1990-03-10", true},
        {"03-11-1990", "03-10", "Y", "03-01", nullptr, true},
        {"05-05-1990", "05-05", "Y", "05-05", "1990-05-05", true},
        {"05-04-1990", "05-05", "Y", "05-05", nullptr, true},
        {"05-06-1990", "05-05", "Y", "05-05", nullptr, true},
        // Without a February 29 an until-date 02-29 acts as 02-28 and a from-date 02-29 as 03-01.
        {"02-28-1990", "02-29", "Y", "02-01", "1990-02-29", true},
        {"03-01-1990", "02-29", "Y", "02-01", nullptr, true},
        {"02-28-1990", "03-05", "Y", "02-29", nullptr, true},
        {"03-01-1990", "03-05", "Y", "02-29", "1990-03-05", true},
        // Monthly, weekly and daily compare the stored text exactly.
        {"06-15-1990", "15", "M", "DM", "15", true},
        {"07-15-1990", "15", "M", "DM", "15", true},
        {"06-16-1990", "15", "M", "DM", nullptr, true},
        {"06-05-1990", "05", "M", "DM", "05", true},
        {"06-05-1990", "5", "M", "DM", nullptr, true},
        {"06-13-1990", "Wed", "W", "DM", "Wed", true},
        {"06-14-1990", "Wed", "W", "DM", nullptr, true},
        {"06-13-1990", "WED", "W", "DM", nullptr, true},
        {"06-15-1990", "DAILY", "D", "DM", "DAILY", true},
        // Any other kind, lower case included, is copied and never shown.
        {"06-15-1990", "DAILY", "d", "DM", nullptr, true},
        {"06-15-1990", "DAILY", "X", "DM", nullptr, true},
        {"06-15-1990", "06-20", "y", "06-01", nullptr, true},
        {"06-20-1990", "1990-06-15", "o", "1990-06-01", nullptr, true},
        // A kind of another length is another kind, even one that begins with a known letter.
        {"06-15-1990", "DAILY", "DD", "DM", nullptr, true},
        {"06-13-1990", "Wed", "W ", "DM", nullptr, true},
        {"06-16-1990", "1990-06-15", "OX", "1990-06-10", nullptr, true},
        {"06-15-1990", "DAILY", "", "DM", nullptr, true},
        {"06-15-1990", "DAILY", "", "", nullptr, true},
    };
    for (const Case& c : cases) {
        Machine machine;
        // The file holds this one record, so the first due row shows either its line or nothing.
        const std::string line = reminderLine(c.when, "Reminder text", c.kind, c.from);
        startOn(machine, c.date, line);
        const std::string context = std::string(c.date) + " " + c.kind + " " + c.from + ".." + c.when;
        EXPECT_EQ(machine.console.rowText(firstDueRow), c.shown ? dueRow(c.shown, "Reminder text") : "")
            << context;
        // A second line here would mean that the record was printed twice.
        EXPECT_EQ(machine.console.rowText(firstDueRow + 1), "") << context;
        const std::string expected = c.retained ? line : "";
        EXPECT_EQ(machine.system.file(reminderFile), expected) << context;
        // The scratch file receives the retained lines first and is then copied over the reminder
        // file, so both must end with the same bytes.
        EXPECT_EQ(machine.system.file(std::string(scratchFileName)), expected) << context;
    }
}

// June 15, 1990 has day count 727013, which leaves 7 when divided by 14 and so opens the second
// half; June 22 leaves 0 and opens the first. Each Friday must therefore show exactly one of the
// two records, while both stay in the file.
TEST(DailyPass, FortnightlyOnOneFridayOfTwo) {
    const std::string file = reminderLine("1st.Fri", "Odd", "F", "DM") + reminderLine("2nd.Fri", "Even", "F", "DM");
    std::vector<std::string> shownOn;
    for (const char* date : {"06-15-1990", "06-22-1990"}) {
        Machine machine;
        startOn(machine, date, file);
        const DayContext today = computeDayContext(date);
        ASSERT_EQ(today.weekdayName, "Fri") << date;
        // The expected half comes from computeDayContext itself, so this compares the pass with
        // the calendar and does not prove the calendar right.
        const std::string expected =
            dueRow(today.fortnightHalf + "Fri", today.fortnightHalf == "1st." ? "Odd" : "Even");
        EXPECT_EQ(machine.console.rowText(firstDueRow), expected) << date;
        EXPECT_EQ(machine.console.rowText(firstDueRow + 1), "") << date;
        EXPECT_EQ(machine.system.file(reminderFile), file) << date;
        shownOn.push_back(machine.console.rowText(firstDueRow));
    }
    // Without this the test would also pass if both Fridays fell in the same half.
    EXPECT_NE(shownOn[0], shownOn[1]);
}

// A row has 80 columns and the message starts in column 13, which leaves room for 68 characters: a
// message of 68 fills the row without leaving an empty one after it, and one of 69 moves whole to
// the next row, at column 1. A when of 12 characters ends just before the message column; one of
// 13 has passed it, so the message goes to column 13 of the next row. The record that follows
// shows where the cursor was left.
TEST(DailyPass, DueLinePlacement) {
    const std::string long68(68, 'm');
    const std::string long69(69, 'n');
    struct Case {
        std::string when;
        std::string message;
        std::vector<std::string> rows;  // from the first due row; a second record "Next" follows
    } cases[] = {
        {"DAILY", "Walk", {"DAILY       Walk", "DAILY       Next", ""}},
        {"twelve chars", "Walk", {"twelve charsWalk", "DAILY       Next", ""}},
        {"thirteen char", "Walk", {"thirteen char", "            Walk", "DAILY       Next", ""}},
        {"DAILY", "", {"DAILY", "DAILY       Next", ""}},
        {"DAILY", long68, {"DAILY       " + long68, "DAILY       Next", ""}},
        {"DAILY", long69, {"DAILY", long69, "DAILY       Next", ""}},
    };
    for (const Case& c : cases) {
        Machine machine;
        startOn(machine, "06-15-1990",
                reminderLine(c.when, c.message, "D", "DM") + reminderLine("DAILY", "Next", "D", "DM"));
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(machine.console.rowText(firstDueRow + static_cast<int>(i)), c.rows[i])
                << c.when << " / " << c.message.size() << " row " << i;
    }
}

// Mixes dropped, silent and due records, with the same expired line at two places, to show that
// dropping one disturbs neither the order nor the bytes of its neighbours.
TEST(DailyPass, KeepsFileOrderAndBytes) {
    const std::string separator(1, fieldSeparator);
    const std::string expired = reminderLine("1990-06-14", "Yesterday", "O", "1990-06-01");
    // A fifth field after the from-date must come back unchanged, which holds because the pass
    // writes the line as it was read and does not rebuild it from its fields. The record is not
    // due in June, so it adds no row to the screen.
    const std::string trailing = "12-25" + separator + "Holiday" + separator + "Y" + separator + "12-20" +
                                 separator + "kept as it is\r\n";
    const std::string daily = reminderLine("DAILY", "Walk", "D", "DM");
    const std::string once = reminderLine("1990-06-15", "Last day", "O", "1990-06-01");
    const std::string yearly = reminderLine("06-30", "June", "Y", "06-01");
    Machine machine;
    startOn(machine, "06-15-1990", expired + trailing + daily + expired + once + yearly);

    EXPECT_EQ(machine.console.rowText(firstDueRow), "DAILY       Walk");
    EXPECT_EQ(machine.console.rowText(firstDueRow + 1), "1990-06-15  Last day");
    EXPECT_EQ(machine.console.rowText(firstDueRow + 2), "1990-06-30  June");
    EXPECT_EQ(machine.console.rowText(firstDueRow + 3), "");
    const std::string retained = trailing + daily + once + yearly;
    EXPECT_EQ(machine.system.file(reminderFile), retained);
    EXPECT_EQ(machine.system.file(std::string(scratchFileName)), retained);
}

// Lines behind a Ctrl-Z that ends the file early are no reminders, and they stay in the file, at
// its end, byte for byte; lines joined by LFs without a CR read as one. Either is noted once.
TEST(DailyPass, UnreadLinesAreKeptAndNoted) {
    const std::string daily = reminderLine("DAILY", "Walk", "D", "DM");
    const std::string expired = reminderLine("1990-06-14", "Yesterday", "O", "1990-06-01");
    // The expired record in here stays in the file when it lies behind a mark: a line that is not
    // read is not judged either.
    const std::string other = reminderLine("DAILY", "Other file", "D", "DM") + expired;
    // A line without its CR LF, and with an LF alone.
    const auto unended = [](std::string line) { return line.substr(0, line.size() - 2); };
    const std::string cut = unended(reminderLine("DAILY", "Cut", "D", "DM"));
    const std::string lfOnly = cut + "\n" + unended(reminderLine("DAILY", "Two", "D", "DM")) + "\n";
    const std::string mark = "\x1a";
    // Marks with nothing behind them are dropped without a note. With text behind the first mark,
    // that mark and everything after it go to the end of the rewritten file as they were, even a
    // tail without a line end. A line cut short by the mark is still read as a record and gets a
    // CR LF when it is written, so the mark then stands at the start of a line.
    struct Case {
        std::string what;
        std::string before;
        std::string after;
        std::string note;
    } cases[] = {
        {"a DOS end mark", daily + expired + mark, daily, ""},
        {"several", daily + mark + mark + mark, daily, ""},
        {"two DOS files joined", daily + expired + mark + other + mark, daily + mark + other + mark,
         "DATES.{X}: 2 lines after an end-of-file mark (Ctrl-Z) were not read; they are kept at the end of the file, "
         "and agendum --check shows them"},
        {"one line, no line end", daily + mark + "tail", daily + mark + "tail",
         "DATES.{X}: 1 line after an end-of-file mark (Ctrl-Z) was not read; it is kept at the end of the file, and "
         "agendum --check shows it"},
        {"the mark inside a line", daily + cut + mark + "rest\r\n", daily + cut + "\r\n" + mark + "rest\r\n",
         "DATES.{X}: 1 line after an end-of-file mark (Ctrl-Z) was not read; it is kept at the end of the file, and "
         "agendum --check shows it"},
        {"LF line ends", lfOnly, lfOnly + "\r\n",
         "DATES.{X}: 2 lines end in LF alone, not CR LF: such a line is read as one reminder with the line after it, "
         "and a remove pass would drop them together; agendum --check shows the file's lines"},
    };
    for (const Case& c : cases) {
        Machine machine;
        startOn(machine, "06-15-1990", c.before);
        EXPECT_EQ(machine.system.file(reminderFile), c.after) << c.what;
        // The whole list is compared, so a note given twice fails as well as a missing one.
        EXPECT_EQ(machine.system.takeNotes(),
                  c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note})
            << c.what;
        // Only the 12 characters before the message are compared, because the first record's
        // message is not the same in every case.
        EXPECT_EQ(machine.console.rowText(firstDueRow).substr(0, 12), "DAILY       ") << c.what;
        // what is more than a label here: the case with the mark inside a line is the one with a
        // second due reminder, the part before the mark.
        EXPECT_EQ(machine.console.rowText(firstDueRow + 1), c.what == "the mark inside a line" ? "DAILY       Cut" : "")
            << c.what;
    }
}

// A full disk while the pass writes what it keeps ends the writing, not the pass: every due
// reminder is shown, however far into the file, then the failure goes on to its report, and the
// file is not changed.
TEST(DailyPass, FullDiskShowsEveryDueReminderFirst) {
    // The filler is a weekly reminder for a day name that does not exist, so it is never due but
    // always retained. It gives the pass more than three buffers' worth to write and puts the last
    // due reminder far behind the point where the disk is full.
    std::string before = reminderLine("DAILY", "First", "D", "DM");
    while (before.size() < 3 * FileTable::bufferSize) before += reminderLine("Xyz", std::string(90, 'k'), "W", "DM");
    before += reminderLine("DAILY", "Last", "D", "DM");
    // With no free space not a byte can be stored; with bufferSize + 10 some of the output fits
    // before the disk is full. The outcome has to be the same for both.
    for (const std::size_t freeSpace : {std::size_t{0}, FileTable::bufferSize + 10}) {
        Machine machine;
        machine.system.setFreeSpace(freeSpace);
        // The pass keeps the write failure until the file has been read to its end and throws it
        // then, so the error and both due lines are seen in one run.
        EXPECT_EQ(errorOf([&] { startOn(machine, "06-15-1990", before); }), 61) << freeSpace;
        EXPECT_EQ(machine.console.rowText(firstDueRow), "DAILY       First") << freeSpace;
        EXPECT_EQ(machine.console.rowText(firstDueRow + 1), "DAILY       Last") << freeSpace;
        // The failure leaves the pass before the scratch file can replace the reminder file; an
        // incomplete scratch file copied over it would lose reminders.
        EXPECT_EQ(machine.system.file(reminderFile), before) << freeSpace;
    }
}

TEST(DailyPass, EmptyFileStillRewrites) {
    Machine machine;
    // A scratch file left from an earlier run must be emptied even when nothing is retained, or
    // its stale line would be copied into the reminder file.
    machine.system.setFile(std::string(scratchFileName), reminderLine("DAILY", "Stale", "D", "DM"));
    startOn(machine, "06-15-1990", "");
    // Only the length is compared, so the notice's plain text does not have to stand here either.
    EXPECT_EQ(machine.console.rowText(firstDueRow - 1).size(), noticeLine.size());
    EXPECT_EQ(machine.console.rowText(firstDueRow), "");
    EXPECT_EQ(machine.system.file(reminderFile), "");
    EXPECT_EQ(machine.system.file(std::string(scratchFileName)), "");
    // back() on an empty list is undefined, so the test has to stop here if no command was run.
    ASSERT_FALSE(machine.system.shellCommands().empty());
    // The copy is the last command even for an empty file: replacing the file does not depend on
    // there being a record.
    EXPECT_EQ(machine.system.shellCommands().back(), "copy {temp}.{x} DATES.{X} >nul");
}

}  // namespace
}  // namespace agendum
