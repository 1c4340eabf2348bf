/*
 * Drives the add-reminder dialogue with scripted keys on an in-memory console and file system.
 * Each dialogue case queues keys, runs one visit, then compares the reminder file's bytes, the
 * console transcript or both. Prompts are checked by searching or counting fragments of the
 * transcript, so a repeated question shows as a second occurrence. The cases take a fresh fixture
 * because file, transcript and key queue belong to it. A key script must answer every question up
 * to the E that leaves the kind screen, since the visit ends only there.
 */
#include "entry/add_dialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/console/memory_console.h"
#include "platform/files/memory_system.h"
#include "platform/sound/recording_tone.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "tests/support/memory_platform.h"
#include "tests/support/test_support.h"
#include "tests/support/reminder_line.h"

namespace agendum {
namespace {

constexpr std::string_view fileName = "DATES.{X}";
constexpr std::string_view dateLine = "Friday  15 Jun 1990";
// Appears once per kind screen, so counting it tells how often the dialogue came back there.
constexpr std::string_view kindPrompt = "(Y)ear, (M)onth, (W)eek, (D)ay, (F)ortnight or (O)nce ";

struct Dialogue : MemoryPlatform {
    // Built on system, which the MemoryPlatform base has constructed before this member is
    // initialised.
    FileTable files{system};
    RecordState record;

    // Runs one visit with keys typed; returns the reminder file's bytes afterwards.
    std::string run(std::string_view keys, std::string_view fortnightHalf = "1st.") {
        // These go behind keys a test has queued already, so a test can mix keyboard.key calls
        // with a final run.
        keyboard.type(keys);
        addReminders(io, files, record, DialogueContext{fileName, dateLine, fortnightHalf});
        // A key left over means the dialogue asked fewer questions than the script assumes. It is
        // an EXPECT, so the file's bytes are still returned and compared.
        EXPECT_TRUE(keyboard.exhausted()) << keys;
        // The fallback keeps a file that was never created apart from an empty one; a test
        // expecting "" thus also proves that the file exists.
        return system.file(std::string(fileName)).value_or("<missing>");
    }
    const std::string& transcript() const { return console.transcript(); }
};

TEST(AddDialogue, EndAtOnceShowsTheKindScreenAndCreatesTheFile) {
    Dialogue dialogue;
    EXPECT_EQ(dialogue.run("e"), "");
    const std::string kindScreen = "\n" + std::string(dateLine) + "\n1st. week of Fortnight.\n\n" +
                                   "Display the reminder every: [(E)nd to finish]:\n" + std::string(kindPrompt) + "\n";
    // Compared whole rather than searched, so any extra output fails here.
    EXPECT_EQ(dialogue.transcript(), kindScreen + "\n");
}

TEST(AddDialogue, KeysThatAreNoKindAreIgnored) {
    Dialogue plain;
    plain.run("E");
    Dialogue ignoring;
    ignoring.keyboard.key("5");
    ignoring.keyboard.key("x");
    // The length is passed because the text starts with a zero byte; without it the string would
    // be empty.
    ignoring.keyboard.key(std::string("\0H", 2));  // cursor up
    ignoring.keyboard.key("\r");
    EXPECT_EQ(ignoring.run("E"), "");
    EXPECT_EQ(ignoring.transcript(), plain.transcript());
}

TEST(AddDialogue, EachKindAppendsItsLine) {
    // Keys read in order of the questions: in the first row y picks the kind, 3-7 and Enter give
    // the until date, y accepts, 2-29 and Enter give the from date, y accepts, and Holiday is the
    // message. It is stored with 03-07 and 02-29. Kinds that ask no from date store DM there.
    struct Case { std::string_view keys, when, message, kind, from, shown; } cases[] = {
        {"y3-7\ry2-29\ryHoliday\r", "03-07", "Holiday", "Y", "02-29",
         "Every year the reminder will be displayed until 03-07\nie the month of Mar\nAccept (y/n)\n\n"},
        {"Y12-31\rY12-20\rYXmas\r", "12-31", "Xmas", "Y", "12-20",
         "Every year the reminder will be displayed from 12-20\nie the month of Dec\n"},
        {"o1990-1-23\ry1990-2-20\ryTrip\r", "1990-01-23", "Trip", "O", "1990-02-20",
         "The reminder will be displayed until 1990-01-23\nie the month of Jan\n"
         "Accept (y/n)\n\nDisplay reminder from (eg 1990-1-20) ? 1990-2-20\n\n"
         "The reminder will be displayed from 1990-02-20\nie the month of Feb\n"},
        {"dyWalk\r", "DAILY", "Walk", "D", "DM",
         "To exit date entry enter E\nDaily\nThe reminder will be displayed every day\nAccept (y/n)\n\n"},
        {"wwednesday\ryBins\r", "Wed", "Bins", "W", "DM",
         "Weekly\nDay of week to display (eg Wed) ? wednesday\n\nThe reminder will be displyed every Wed\n"},
        {"m7th\ryRent\r", "07", "Rent", "M", "DM",
         "Monthly\nDay of month to display (eg 20) ? 7th\n\n"
         "The reminder will be displayed every month, on day 07\nAccept (y/n)\n"},
        {"f2 sunday\ryChoir\r", "2nd.Sun", "Choir", "F", "DM",
         "Fortnightly\nDay of fortnight to display (eg 1st.Wed) ? 2 sunday\n\n"
         "Every fortnight the reminder will be displayed on the 2nd.Sun\nStarting NEXT week.\nAccept (y/n)\n"},
    };
    for (const Case& c : cases) {
        Dialogue dialogue;
        // The added e leaves the kind screen that returns after the stored reminder.
        EXPECT_EQ(dialogue.run(std::string(c.keys) + "e"), reminderLine(c.when, c.message, c.kind, c.from)) << c.keys;
        EXPECT_NE(dialogue.transcript().find(c.shown), std::string::npos) << c.keys << "\n" << dialogue.transcript();
        // The message prompt, the record's empty line, then the kind screen's own.
        EXPECT_NE(dialogue.transcript().find("Enter reminder message ? " + std::string(c.message) + "\n\n\n" +
                                             std::string(dateLine)),
                  std::string::npos)
            << c.keys;
    }
}

// An accepted answer is stored as when; a refused one asks again under the title.
TEST(AddDialogue, DayAnswersOfWeeklyMonthlyAndFortnightly) {
    // An empty when marks a refused answer. The answer ont is there because it would match across
    // Mon and Tue in a run-together list of day names; 20.4 and 1.5 Wed show that fractions are
    // not rounded to a day or a half.
    struct Case { std::string_view kind, answer, when; } cases[] = {
        {"W", "Wednesday", "Wed"}, {"W", "WED", "Wed"}, {"W", "wed", "Wed"}, {"W", "sun", "Sun"},
        {"W", "We", ""}, {"W", "Wdn", ""}, {"W", "Mo", ""}, {"W", "", ""}, {"W", "ont", ""},
        {"M", "20", "20"}, {"M", "7", "07"}, {"M", "7th", "07"}, {"M", "31", "31"}, {"M", "1", "01"},
        {"M", "0", ""}, {"M", "32", ""}, {"M", "x", ""}, {"M", "20.4", ""}, {"M", "-3", ""},
        {"F", "1st.Wed", "1st.Wed"}, {"F", "2 sunday", "2nd.Sun"}, {"F", "1 THURSDAY", "1st.Thu"},
        {"F", "2 saturday", "2nd.Sat"}, {"F", "2nd.mon", "2nd.Mon"},
        {"F", "3rd.Wed", ""}, {"F", "Wed", ""}, {"F", "1st", ""}, {"F", "1.5 Wed", ""},
    };
    for (const Case& c : cases) {
        Dialogue dialogue;
        const std::string title = c.kind == "W" ? "\nWeekly\n" : c.kind == "M" ? "\nMonthly\n" : "\nFortnightly\n";
        const std::string keys = std::string(c.kind) + std::string(c.answer) + "\r";
        if (c.when.empty()) {
            // After the refusal, e and Enter leave the repeated question, and the last e leaves
            // the kind screen.
            EXPECT_EQ(dialogue.run(keys + "e\re"), "") << c.kind << " " << c.answer;
            EXPECT_EQ(occurrences(dialogue.transcript(), title), 2) << c.kind << " " << c.answer;
        } else {
            EXPECT_EQ(dialogue.run(keys + "yNote\re"), reminderLine(c.when, "Note", c.kind, "DM")) << c.kind << " " << c.answer;
        }
    }
}

TEST(AddDialogue, MonthlyWarnsAboveDay28) {
    for (std::string_view day : {"28", "29", "30", "31"}) {
        Dialogue dialogue;
        // The n declines the day, so the question returns; E and Enter leave it before a second
        // warning could appear.
        dialogue.run("m" + std::string(day) + "\rnE\re");
        const std::string warning = "Remember some months have less than " + std::string(day) + " days.\n";
        EXPECT_EQ(dialogue.transcript().find(warning) != std::string::npos, day != "28") << day;
        // Counts the wording without the number, so a warning naming another day would be noticed
        // too.
        EXPECT_EQ(occurrences(dialogue.transcript(), "Remember some months"), day != "28" ? 1 : 0) << day;
    }
}

// The week is THIS when the answer's half equals the run's current half, and NEXT otherwise.
TEST(AddDialogue, FortnightStartsThisOrNextWeek) {
    struct Case { std::string_view half, answer, starting; } cases[] = {
        {"1st.", "1st.Mon", "Starting THIS week."}, {"1st.", "2nd.Mon", "Starting NEXT week."},
        {"2nd.", "2nd.Mon", "Starting THIS week."}, {"2nd.", "1st.Mon", "Starting NEXT week."},
    };
    for (const Case& c : cases) {
        Dialogue dialogue;
        dialogue.run("f" + std::string(c.answer) + "\rne\re", c.half);
        EXPECT_NE(dialogue.transcript().find(std::string(c.starting) + "\nAccept (y/n)\n"), std::string::npos)
            << c.half << " " << c.answer;
    }
}

TEST(AddDialogue, RefusedDatesAskAgainUnderTheTitle) {
    // By the date checks, 2-30 exceeds February's 29 days, 13 is no month and 3/7 has no dash.
    // 1990 is not divisible by 4, so it has no 29 February, and 90-1-23 has 7 characters where at
    // least 8 are needed.
    struct Case { std::string_view kind, answer, title; } cases[] = {
        {"y", "2-30", "\nYearly\n"}, {"y", "13-1", "\nYearly\n"}, {"y", "3/7", "\nYearly\n"},
        {"o", "1990-2-29", "\nOnce\n"}, {"o", "90-1-23", "\nOnce\n"},
    };
    for (const Case& c : cases) {
        Dialogue dialogue;
        EXPECT_EQ(dialogue.run(std::string(c.kind) + std::string(c.answer) + "\re\re"), "") << c.answer;
        EXPECT_EQ(occurrences(dialogue.transcript(), c.title), 2) << c.answer;
    }
}

TEST(AddDialogue, RefusedFromDateAsksAgainWithoutTitle) {
    Dialogue dialogue;
    // No accept key follows 2-30: a refused date goes straight back to its own question, and the
    // until date 03-07 already accepted is kept.
    EXPECT_EQ(dialogue.run("y3-7\ry2-30\r2-20\ryM\re"), reminderLine("03-07", "M", "Y", "02-20"));
    EXPECT_EQ(occurrences(dialogue.transcript(), "\nYearly\n"), 1);
    EXPECT_EQ(occurrences(dialogue.transcript(), "Display reminder from (eg 1-20) ? "), 2);
}

// E at any date or day question drops the reminder and shows the kind screen again.
TEST(AddDialogue, EndMidwayWritesNothing) {
    // Covers the first question of each kind that has one, and the from question, where an until
    // date was already accepted and must be dropped as well.
    for (std::string_view keys : {"ye\r", "yE\r", "y3-7\rye\r", "o1990-1-23\ryE\r", "we\r", "mE\r", "fe\r"}) {
        Dialogue dialogue;
        EXPECT_EQ(dialogue.run(std::string(keys) + "e"), "") << keys;
        EXPECT_EQ(occurrences(dialogue.transcript(), kindPrompt), 2) << keys;
    }
}

// Only y is yes: any other key asks again; for Daily the kind screen comes back.
TEST(AddDialogue, NoAtAcceptAsksAgain) {
    for (std::string noKey : {std::string("n"), std::string("\r"), std::string("e"), std::string("\x1b"),
                              std::string("\0;", 2)}) {
        Dialogue yearly;
        yearly.keyboard.type("y3-7\r");
        // Queued with key, not type, so that the zero byte and its scan code arrive as one key.
        yearly.keyboard.key(noKey);
        // Even when noKey is e it only declines; the question must still be left with e and Enter.
        EXPECT_EQ(yearly.run("e\re"), "");
        EXPECT_EQ(occurrences(yearly.transcript(), "\nYearly\n"), 2);

        Dialogue daily;
        daily.keyboard.type("d");
        daily.keyboard.key(noKey);
        // Daily has no question to repeat, so a single e is enough to finish.
        EXPECT_EQ(daily.run("e"), "");
        EXPECT_EQ(occurrences(daily.transcript(), kindPrompt), 2);
        EXPECT_EQ(occurrences(daily.transcript(), "\nDaily\n"), 1);
    }
}

TEST(AddDialogue, MessagesAsTheLineInputDeliversThem) {
    const std::string separator(1, fieldSeparator);
    // Quotes let a comma through, while an unquoted one costs a redo. Outer spaces are dropped, an
    // empty message is stored, and E is ordinary text here, not an end. A typed field separator
    // must not reach the stored line.
    struct Case { std::string typed, stored; bool refusedOnce; } cases[] = {
        {"\"Tea, cake\"\r", "Tea, cake", false},
        {"Tea, cake\r\"Tea, cake\"\r", "Tea, cake", true},
        {"   Tea  \r", "Tea", false},
        {"\r", "", false},
        {"E\r", "E", false},
        {"a" + separator + "b\rab\r", "ab", false},
    };
    for (const Case& c : cases) {
        Dialogue dialogue;
        // Daily needs only d and y to reach the message prompt.
        EXPECT_EQ(dialogue.run("dy" + c.typed + "e"), reminderLine("DAILY", c.stored, "D", "DM")) << c.typed;
        EXPECT_EQ(occurrences(dialogue.transcript(), "Redo from start"), c.refusedOnce ? 1 : 0) << c.typed;
    }
}

TEST(AddDialogue, SeveralRemindersInOneVisitGoBehindTheOldLines) {
    Dialogue dialogue;
    const std::string old = reminderLine("12-25", "Holiday", "Y", "12-20");
    dialogue.system.setFile(std::string(fileName), old);
    // The w followed by a bare Enter is a refused day, so mon answers the repeated question and
    // only two lines are added.
    EXPECT_EQ(dialogue.run("y1-2\ry1-1\ryNew year\rw\rmon\ryGym\re"),
              old + reminderLine("01-02", "New year", "Y", "01-01") + reminderLine("Mon", "Gym", "W", "DM"));
    // One screen at the start and one after each stored reminder.
    EXPECT_EQ(occurrences(dialogue.transcript(), kindPrompt), 3);
}

TEST(AddDialogue, WaitForAnswerKeyUpperCasesAndEndsTheLine) {
    struct Case { std::string key, answer; } cases[] = {
        {"y", "Y"}, {"Y", "Y"}, {"n", "N"}, {"\r", "\r"}, {std::string("\0;", 2), std::string("\0;", 2)},
    };
    for (const Case& c : cases) {
        Dialogue dialogue;
        dialogue.keyboard.key(c.key);
        EXPECT_EQ(waitForAnswerKey(dialogue.io), c.answer);
        // Only the line end is printed; the key itself is not echoed.
        EXPECT_EQ(dialogue.transcript(), "\n");
    }
}

}  // namespace
}  // namespace agendum
