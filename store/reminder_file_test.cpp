/*
 * Checks how one line of the reminder file becomes a record, and how a record becomes a line
 * again. A case puts exact bytes into a memory file system, opens them as file 1, calls readRecord
 * or appendRecord, and compares the fields, the console rows, the error or the file's bytes
 * afterwards. The fields are views into the line last read, so they are compared before anything
 * else is read. System, console and file table are made anew for each case, so no case depends on
 * what another left behind.
 */
#include "store/reminder_file.h"

#include <gtest/gtest.h>

#include "platform/console/memory_console.h"
#include "platform/run_error.h"
#include "tests/support/memory_platform.h"
#include "tests/support/reminder_line.h"

namespace agendum {
namespace {

// A string rather than a char, so that a literal + sep joins text instead of moving a pointer.
const std::string sep(1, fieldSeparator);

// A record as readRecord gets it: the line without its end.
std::string recordLine(const std::string& when, const std::string& message, const std::string& kind,
                       const std::string& from) {
    // The empty last argument leaves out the CR LF; the tests add it themselves when they fill the
    // file.
    return reminderLine(when, message, kind, from, "");
}

// The message starts in column 13, so 27 letters fill columns 13 to 39 and the kind still gets
// column 40. With 28 letters column 40 is taken, and the tab to 40 goes on to the next row. At
// level 3 fields 1 and 2 are shown, since 2 < 3, and field 3 is not.
TEST(ReminderFile, ReadRecordSplitsAndPrints) {
    struct Case {
        std::string line;
        int displayLevel;
        ReminderRecord fields;
        const char* row1;
        const char* row2;
    } cases[] = {
        {recordLine("12-25", "Holiday", "Y", "12-20"), 5, {"12-25", "Holiday", "Y", "12-20"},
         "12-25       Holiday                    Y   12-20", ""},
        {recordLine("12-25", "Holiday", "Y", "12-20"), 1, {"12-25", "Holiday", "Y", "12-20"}, "", ""},
        {recordLine("12-25", "Holiday", "Y", "12-20"), 3, {"12-25", "Holiday", "Y", "12-20"},
         "12-25       Holiday", ""},
        {recordLine("DAILY", "", "D", "DM"), 5, {"DAILY", "", "D", "DM"},
         "DAILY                                  D   DM", ""},
        // Text after the fourth separator belongs to no field.
        {recordLine("Mon", "Gym", "W", "DM") + "tail" + sep, 5, {"Mon", "Gym", "W", "DM"},
         "Mon         Gym                        W   DM", ""},
        // A separator inside the message shifts the later pieces.
        {"01" + sep + "a" + sep + "b" + sep + "M" + sep + "DM" + sep, 5, {"01", "a", "b", "M"},
         "01          a                          b   M", ""},
        {recordLine("01", std::string(27, 'm'), "M", "DM"), 5, {"01", std::string(27, 'm'), "M", "DM"},
         "01          mmmmmmmmmmmmmmmmmmmmmmmmmmmM   DM", ""},
        {recordLine("01", std::string(28, 'm'), "M", "DM"), 5, {"01", std::string(28, 'm'), "M", "DM"},
         "01          mmmmmmmmmmmmmmmmmmmmmmmmmmmm", "                                       M   DM"},
    };
    for (const Case& c : cases) {
        MemorySystem system;
        system.setFile("DATES.{X}", c.line + "\r\n");
        MemoryConsole console;
        FileTable files(system);
        files.openFile("DATES.{X}", "i", 1);
        RecordState record;
        readRecord(record, files, console, c.displayLevel);
        EXPECT_EQ(record.recordLine, c.line);
        EXPECT_EQ(record.fields.when, c.fields.when);
        EXPECT_EQ(record.fields.message, c.fields.message);
        EXPECT_EQ(record.fields.kind, c.fields.kind);
        EXPECT_EQ(record.fields.from, c.fields.from);
        // Trailing blanks are cut before comparing. For a row of blanks find_last_not_of gives
        // npos, and npos + 1 is 0, so the row compares as "".
        EXPECT_EQ(console.rowText(1).substr(0, console.rowText(1).find_last_not_of(' ') + 1), c.row1) << c.line;
        EXPECT_EQ(console.rowText(2).substr(0, console.rowText(2).find_last_not_of(' ') + 1), c.row2) << c.line;
        // The CR LF belongs to the one line read; it must not leave an empty second record behind.
        EXPECT_TRUE(files.atEndOfFile(1));
    }
}

TEST(ReminderFile, LineEndOnlyWhenFieldsAreShown) {
    for (const int displayLevel : {displayNothing, displayAllFields}) {
        MemorySystem system;
        system.setFile("F", recordLine("a", "b", "c", "d") + "\r\n");
        MemoryConsole console;
        FileTable files(system);
        files.openFile("F", "i", 1);
        RecordState record;
        readRecord(record, files, console, displayLevel);
        const std::string& shown = console.transcript();
        // The first half is false for an empty transcript, so back() is not called on one.
        EXPECT_EQ(!shown.empty() && shown.back() == '\n', displayLevel != 1) << displayLevel;
        EXPECT_EQ(shown.empty(), displayLevel == 1) << displayLevel;
    }
}

// The error's detail says which line of which file lacks what.
TEST(ReminderFile, MissingSeparatorIsIllegalFunctionCallAfterTheFieldsBeforeIt) {
    struct Case {
        std::string line;
        const char* shown;
        const char* detail;
    } cases[] = {
        {"", "", "DATES.TXT line 2 is empty: a reminder is four fields, each ending in character 240"},
        {"12-25", "", "DATES.TXT line 2: the first field has no end mark (character 240)"},
        {"12-25" + sep + "Holiday", "12-25", "DATES.TXT line 2: the second field has no end mark (character 240)"},
        {"12-25" + sep + "Holiday" + sep + "Y" + sep + "12-20", "12-25       Holiday                    Y",
         "DATES.TXT line 2: the fourth field has no end mark (character 240)"},
    };
    for (const Case& c : cases) {
        MemorySystem system;
        system.setFile("DATES.TXT", recordLine("DAILY", "Walk", "D", "DM") + "\r\n" + c.line + "\r\n");
        MemoryConsole console;
        FileTable files(system);
        // Opened in small letters, yet the expected detail spells the name DATES.TXT.
        files.openFile("dates.txt", "i", 1);
        RecordState record;
        readRecord(record, files, console, displayNothing);
        try {
            readRecord(record, files, console, displayAllFields);
            // This notes the failure without leaving the loop, so the row below is still compared.
            ADD_FAILURE() << "no error for " << c.line;
        } catch (const RunError& error) {
            EXPECT_EQ(error.number, ErrorNumber::IllegalFunctionCall);
            EXPECT_EQ(error.detail, std::string(c.detail) + "; the file was not changed");
        }
        // A field without its end mark is not shown, although its text is in the line: with one
        // separator "12-25" appears and "Holiday" does not.
        const std::string row = console.rowText(1);
        EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), c.shown) << c.line;
    }
}

// In the last case the Ctrl-Z has to go before the record is added: a record behind it would lie
// after the end mark, where reading stops.
TEST(ReminderFile, RecordTextAndAppend) {
    const ReminderRecord record{"1990-01-23", "Dentist", "O", "1990-01-20"};
    EXPECT_EQ(recordText(record), recordLine("1990-01-23", "Dentist", "O", "1990-01-20"));
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {"", recordText(record) + "\r\n"},
        {"x\r\n", "x\r\n" + recordText(record) + "\r\n"},
        {"x\r\n\x1a", "x\r\n" + recordText(record) + "\r\n"},
    };
    for (const Case& c : cases) {
        MemoryPlatform machine;
        MemorySystem& system = machine.system;
        system.setFile("DATES.{X}", c.before);
        FileTable files(system);
        files.openFile("dates.{x}", "a", 1);
        appendRecord(files, machine.io, "DATES.{X}", record);
        // On the file at once, before any close, and the lock is released again.
        EXPECT_EQ(system.file("DATES.{X}"), c.after);
        EXPECT_FALSE(system.isLocked("DATES.{X}"));
    }
}

}  // namespace
}  // namespace agendum
