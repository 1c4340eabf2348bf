/*
 * Runs the listing and remove passes on an in-memory platform and checks what reached the console
 * and which bytes the reminder file holds afterwards. Each Review starts from given file bytes;
 * for a remove pass the answers are typed ahead into the scripted keyboard, and the pass takes
 * them as it asks. Screen checks read single rows or count a phrase in the whole transcript. The
 * remove tests centre on one rule: the file changes only after the last record is answered, and
 * then holds the kept lines byte for byte.
 */
#include "review/review_passes.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/console/memory_console.h"
#include "platform/files/memory_system.h"
#include "platform/sound/recording_tone.h"
#include "platform/run_error.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "platform/text.h"
#include "tests/support/memory_platform.h"
#include "tests/support/test_support.h"
#include "tests/support/reminder_line.h"

namespace agendum {
namespace {

constexpr std::string_view fileName = "DATES.{X}";
// removePass hands over the prompt without a question mark; this is the prompt as it reaches the
// screen, with "? " behind it.
constexpr std::string_view question = "(S)ave or (R)emove this reminder ? ";
constexpr std::string_view copied = "        1 file(s) copied.";

// The base class is constructed first, so its system exists by the time files is built on it.
struct Review : MemoryPlatform {
    FileTable files{system};
    RecordState record;

    explicit Review(const std::string& bytes) { system.setFile(std::string(fileName), bytes); }
    // A file that is gone reads as <missing>, so it cannot be mistaken for an empty one.
    std::string reminderFile() const { return system.file(std::string(fileName)).value_or("<missing>"); }
    void list() { listingPass(io, files, record, fileName); }
    // This suits only a pass that runs to its end, since an exception would leave before the last
    // check. Keys left over there mean that the pass asked fewer questions than the test planned
    // for.
    void remove(std::string_view keys) {
        keyboard.type(keys);
        removePass(io, files, record, fileName);
        EXPECT_TRUE(keyboard.exhausted()) << keys;
    }
};

// The lines carry their CR LF, so joining them gives the file's exact bytes and a kept line can be
// compared whole.
const std::vector<std::string> threeLines = {
    reminderLine("12-25", "Holiday", "Y", "12-20"),
    reminderLine("Wed", "Bins", "W", "DM"),
    // Text after the fourth separator belongs to no field but stays in the line.
    std::string("1990-01-23") + fieldSeparator + "Trip" + fieldSeparator + "O" + fieldSeparator + "1990-01-20" +
        fieldSeparator + "tail\r\n",
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& each : lines) text += each;
    return text;
}

TEST(ListingPass, FieldsInTheirColumns) {
    Review review(joined(threeLines));
    review.list();
    struct Case { int row; std::string_view when, message, kind, from; } cases[] = {
        {1, "12-25", "Holiday", "Y", "12-20"},
        {2, "Wed", "Bins", "W", "DM"},
        {3, "1990-01-23", "Trip", "O", "1990-01-20"},
    };
    for (const Case& c : cases) {
        const std::string row = review.console.rowText(c.row);
        EXPECT_EQ(leftPart(row, 12), std::string(c.when) + std::string(12 - c.when.size(), ' ')) << row;
        // One character more than the message is read, to show that a blank follows it directly.
        EXPECT_EQ(midPart(row, 13, c.message.size() + 1), std::string(c.message) + " ") << row;
        EXPECT_EQ(midPart(row, 40, 4), std::string(c.kind) + "   ") << row;
        // With no count this takes the rest of the row, so the third record also shows that its
        // tail is not displayed.
        EXPECT_EQ(midPart(row, 44), c.from) << row;
    }
    EXPECT_EQ(review.console.rowText(4), "");
    EXPECT_EQ(review.reminderFile(), joined(threeLines));
    EXPECT_TRUE(review.system.shellCommands().empty());
}

TEST(ListingPass, LongMessagePushesKindToTheNextRow) {
    // The message starts in column 13. With 27 characters it ends in column 39 and the kind still
    // fits at 40; with 28 it fills column 40 as well, so the tab to 40 has to go to the next row.
    struct Case { int messageLength, kindRow; } cases[] = {{27, 1}, {28, 2}};
    for (const Case& c : cases) {
        Review review(reminderLine("DAILY", std::string(c.messageLength, 'm'), "D", "DM"));
        review.list();
        EXPECT_EQ(midPart(review.console.rowText(c.kindRow), 40, 1), "D") << c.messageLength;
        EXPECT_EQ(midPart(review.console.rowText(c.kindRow), 44), "DM") << c.messageLength;
    }
}

TEST(ListingPass, EmptyFilePrintsNothingAndTwiceGivesTheSame) {
    Review empty("");
    empty.list();
    EXPECT_EQ(empty.console.transcript(), "");

    Review twice(joined(threeLines));
    twice.list();
    const std::string first = twice.console.transcript();
    // The second run starts at the first record again, because listingPass closes the file when
    // done and opens it anew.
    twice.list();
    EXPECT_EQ(twice.console.transcript(), first + first);
}

// Answers for the three records, in order; a refused answer comes before the accepted one.
TEST(RemovePass, AnswersKeepOrDropEachRecord) {
    // An answer passes if its upper-case form occurs in SR, so S, R and SR do and RS, SAVE and
    // REMOVE do not. SR is accepted but is not equal to S, so it removes the record. The last row
    // takes eight questions for three records: x, the empty answer, RS, SAVE and REMOVE are
    // refused, and s, r and s are accepted. The empty answer needs its own test in the pass, as an
    // empty needle counts as found.
    struct Case { std::string_view keys; bool saved[3]; int questions; } cases[] = {
        {"s\rS\rs\r", {true, true, true}, 3},
        {"r\rR\rr\r", {false, false, false}, 3},
        {"S\rsr\rs\r", {true, false, true}, 3},
        {"R\rs\rSr\r", {false, true, false}, 3},
        {"x\rs\r\rr\rRS\rSAVE\rREMOVE\rs\r", {true, false, true}, 8},
    };
    for (const Case& c : cases) {
        Review review(joined(threeLines));
        review.remove(c.keys);
        std::string kept;
        for (int i = 0; i < 3; ++i) {
            if (c.saved[i]) kept += threeLines[i];
        }
        EXPECT_EQ(review.reminderFile(), kept) << c.keys;
        const std::string& shown = review.console.transcript();
        EXPECT_EQ(occurrences(shown, question), c.questions) << c.keys;
        // The copy confirmation is on the row below the last question.
        const std::string afterLast = shown.substr(shown.rfind(question) + question.size());
        // The search for the line end skips the echoed answer. Comparing all that remains also
        // shows that nothing is printed after the confirmation.
        EXPECT_EQ(afterLast.substr(afterLast.find('\n') + 1), std::string(copied) + "\n") << c.keys << "\n" << shown;
    }
}

// The lines behind a Ctrl-Z in the middle of the file are not asked about, and stay at its end.
TEST(RemovePass, KeepsTheLinesAfterAMidFileEndMark) {
    // The first Ctrl-Z ends the reading, so two answers are enough for a file of three lines. Both
    // marks are part of the expected bytes.
    const std::string rest = "\x1a" + reminderLine("DAILY", "Other file", "D", "DM") + "\x1a";
    Review review(threeLines[0] + threeLines[1] + rest);
    review.remove("r\rs\r");
    EXPECT_EQ(review.reminderFile(), threeLines[1] + rest);
    EXPECT_EQ(occurrences(review.console.transcript(), question), 2);
}

TEST(RemovePass, RecordIsShownOnceAndTheQuestionBelowIt) {
    Review review(reminderLine("12-25", "Holiday", "Y", "12-20"));
    review.remove("X\rs\r");
    EXPECT_EQ(leftPart(review.console.rowText(1), 5), "12-25");
    EXPECT_EQ(midPart(review.console.rowText(1), 13, 7), "Holiday");
    // The echo keeps the letter as typed; only the answer is upper-cased. The record is read and
    // shown outside the question loop, so the refused X repeats the question alone.
    EXPECT_EQ(review.console.rowText(2), std::string(question) + "X");
    EXPECT_EQ(review.console.rowText(3), std::string(question) + "s");
    EXPECT_EQ(occurrences(review.console.transcript(), "Holiday"), 1);
    EXPECT_EQ(review.reminderFile(), reminderLine("12-25", "Holiday", "Y", "12-20"));
}

TEST(RemovePass, EmptyFileAsksNothingAndStillCopies) {
    Review review("");
    // The file is at its end at once, so no key is needed, yet the rewrite after the loop still
    // runs and confirms the copy.
    review.remove("");
    EXPECT_EQ(review.reminderFile(), "");
    EXPECT_EQ(occurrences(review.console.transcript(), question), 0);
    EXPECT_NE(review.console.transcript().find(copied), std::string::npos);
}

// Answers given before a failure or a break have no effect on the reminder file.
TEST(RemovePass, CutShortLeavesTheFileAsItWas) {
    const std::string good = reminderLine("12-25", "Holiday", "Y", "12-20") + reminderLine("Wed", "Bins", "W", "DM");
    {
        // The last line has no separator, so reading it throws after both good records have been
        // answered with r.
        Review review(good + "broken line\r\n");
        review.keyboard.type("r\rr\r");
        EXPECT_THROW(removePass(review.io, review.files, review.record, fileName), RunError);
        // The exception leaves the pass with its files still open. Closing them before the
        // comparison shows that no pending output reaches the reminder file either.
        review.files.closeAllFiles();
        EXPECT_EQ(review.reminderFile(), good + "broken line\r\n");
        EXPECT_EQ(review.console.transcript().find(copied), std::string::npos);
    }
    {
        Review review(good);
        review.keyboard.type("r\r\x03");  // Ctrl-C at the second question
        EXPECT_THROW(removePass(review.io, review.files, review.record, fileName), BreakRequested);
        review.files.closeAllFiles();
        // The first record was answered r and is still there: removing only means not writing the
        // line to the retained ones, and these replace the file only in the rewrite, which the
        // break prevents.
        EXPECT_EQ(review.reminderFile(), good);
        EXPECT_EQ(review.console.transcript().find(copied), std::string::npos);
    }
}

}  // namespace
}  // namespace agendum
