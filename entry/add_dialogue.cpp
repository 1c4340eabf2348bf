/*
 * Asks at the console for new reminders and appends the finished ones to the reminder file. The
 * key chosen on the kind screen selects a steps method, which fills in the record's date fields
 * and reports whether to go on to the message or back to the kind screen. Only enterMessage writes
 * to the file, so an entry given up earlier leaves nothing there. The one record is reused for
 * every entry, so its fields keep old values until a step overwrites them. The file is opened
 * before the first question and closed after E is chosen.
 */
#include "entry/add_dialogue.h"

#include "entry/date_checks.h"
#include "platform/keyboard/line_input.h"
#include "platform/text.h"
#include "store/reminder_kinds.h"

namespace agendum {

namespace {

constexpr std::string_view kindKeys = "YODWMFE";
// Names start at positions 1, 4, 7 and so on, counted from 1. weeklySteps and fortnightlySteps
// both rely on this three-letter spacing.
constexpr std::string_view weekdayNames = "MonTueWedThuFriSatSun";
// Must stay in the order of weekdayNames, since one index serves both. Upper case, because the
// answer is upper-cased before the search.
constexpr std::string_view weekdaySearch[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};

// Where the dialogue goes after a kind's steps.
enum class Outcome { Message, KindChoice };

// Holds references only, so everything passed in must outlive run(). record_ is the caller's
// currentRecord, filled in place.
class AddDialogue {
public:
    AddDialogue(Platform& io, FileTable& files, RecordState& record, const DialogueContext& context)
        : io_(io), console_(io.console), files_(files), record_(record.currentRecord), context_(context) {}

    void run() {
        files_.openFile(context_.reminderFileName, "a", 1);
        for (;;) {
            showKindScreen();
            const char kind = chooseKind();
            console_.printLine("");
            // E has to leave here: kindSteps would take it for a fortnightly reminder through its
            // default case.
            if (kind == 'E') break;
            console_.printLine("To exit date entry enter E");
            if (kindSteps(kind) == Outcome::Message) enterMessage();
        }
        files_.closeAllFiles();
    }

private:
    void showKindScreen() {
        console_.printLine("");
        console_.printLine(context_.currentDateLine);
        console_.printText(context_.fortnightHalf);
        console_.printLine(" week of Fortnight.");
        console_.printLine("");
        console_.printLine("Display the reminder every: [(E)nd to finish]:");
        console_.printLine("(Y)ear, (M)onth, (W)eek, (D)ay, (F)ortnight or (O)nce ");
    }

    // Keys that are not kind keys are ignored without a word. Returns the letter of kindKeys
    // that the key is; record_.kind holds the key as typed, upper-cased.
    char chooseKind() {
        for (;;) {
            record_.kind = upperCase(waitForKey(io_.keyboard));
            const int position = findText(kindKeys, record_.kind);
            // findText counts from 1 and gives 0 for no match, hence the step back: D is found at
            // 3 and read from index 2.
            if (position != 0) return kindKeys[static_cast<std::size_t>(position - 1)];
        }
    }

    // The steps of the kind with this letter: Y, O, D, W, M or F.
    Outcome kindSteps(char kind) {
        switch (kind) {
        case 'Y': return datedSteps(false);
        case 'O': return datedSteps(true);
        case 'D': return dailySteps();
        case 'W': return weeklySteps();
        case 'M': return monthlySteps();
        default: return fortnightlySteps();
        }
    }

    // Every ask but the message's is followed by an empty line.
    std::string askAnswer(std::string_view prompt) {
        std::string answer = askLine(console_, io_.keyboard, prompt);
        console_.printLine("");
        return answer;
    }

    // Only an answer that is E or e as a whole ends the entry; a longer text starting with E does
    // not.
    static bool isEnd(std::string_view answer) { return upperCase(answer) == "E"; }

    // Any key but y or Y counts as a no. What follows is up to the caller: most steps ask again,
    // dailySteps goes back to the kind screen.
    bool accepted() {
        console_.printLine("Accept (y/n)");
        return waitForAnswerKey(io_) == "Y";
    }

    void printWithValue(std::string_view text, std::string_view value) {
        console_.printText(text);
        console_.printLine(value);
    }

    // Three results in one: end set when the user leaves, an empty text when the entry is to be
    // asked again, otherwise the checked date with its month's name.
    struct DateAnswer {
        bool end = false;
        std::string text;
        std::string monthName;
    };

    DateAnswer askDate(std::string_view prompt, bool fullDate) {
        const std::string entry = askAnswer(prompt);
        if (isEnd(entry)) return {true, {}, {}};
        if (fullDate) {
            FullDateCheck check = checkFullDate(entry);
            return {false, std::move(check.text), std::move(check.monthDay.monthName)};
        }
        MonthDayCheck check = checkMonthDay(entry);
        return {false, std::move(check.text), std::move(check.monthName)};
    }

    // Yearly (month-days) and Once (full dates): the until-date, then the from-date.
    Outcome datedSteps(bool fullDate) {
        const std::string_view title = kindName(fullDate ? 'O' : 'Y');
        const std::string_view untilPrompt = fullDate ? "Reminder date (eg 1990-1-23) " : "Reminder date (eg 1-23) ";
        const std::string_view fromPrompt =
            fullDate ? "Display reminder from (eg 1990-1-20) " : "Display reminder from (eg 1-20) ";
        const std::string_view untilLine =
            fullDate ? "The reminder will be displayed until " : "Every year the reminder will be displayed until ";
        const std::string_view fromLine =
            fullDate ? "The reminder will be displayed from " : "Every year the reminder will be displayed from ";
        for (;;) {
            console_.printLine(title);
            DateAnswer until = askDate(untilPrompt, fullDate);
            if (until.end) return Outcome::KindChoice;
            // An entry the check turned down starts the round again, title included.
            if (until.text.empty()) continue;
            record_.when = std::move(until.text);
            printWithValue(untilLine, record_.when);
            printWithValue("ie the month of ", until.monthName);
            if (accepted()) break;
        }
        // Once the until-date is accepted, only the from-date is asked again. Leaving with E here
        // drops the whole entry, though record_.when is already set.
        for (;;) {
            DateAnswer from = askDate(fromPrompt, fullDate);
            if (from.end) return Outcome::KindChoice;
            if (from.text.empty()) continue;
            record_.from = std::move(from.text);
            printWithValue(fromLine, record_.from);
            printWithValue("ie the month of ", from.monthName);
            if (accepted()) return Outcome::Message;
        }
    }

    Outcome dailySteps() {
        console_.printLine(kindName('D'));
        record_.when = "DAILY";
        console_.printLine("The reminder will be displayed every day");
        // There is nothing to type for a daily reminder, so a refusal returns to the kind choice
        // instead of looping.
        return accepted() ? Outcome::Message : Outcome::KindChoice;
    }

    Outcome weeklySteps() {
        for (;;) {
            console_.printLine(kindName('W'));
            record_.when = askAnswer("Day of week to display (eg Wed) ");
            if (isEnd(record_.when)) return Outcome::KindChoice;
            // Needed before the search: "Tu" would be found at 4 and pass the position test below
            // as if it were a whole name.
            if (textLength(record_.when) < 3) continue;
            // Brings any spelling to the form used in weekdayNames: "wednesday" becomes "Wed",
            // found at 7, and 7 % 3 is 1.
            record_.when = upperCase(leftPart(record_.when, 1)) + lowerCase(midPart(record_.when, 2, 2));
            // Only a whole three-letter piece of the list is a weekday.
            const int position = findText(weekdayNames, record_.when);
            if (position == 0 || position % 3 != 1) continue;
            // "displyed" is how the program has always put it; the text stays as it is.
            printWithValue("The reminder will be displyed every ", record_.when);
            if (accepted()) return Outcome::Message;
        }
    }

    Outcome monthlySteps() {
        for (;;) {
            console_.printLine(kindName('M'));
            record_.when = askAnswer("Day of month to display (eg 20) ");
            if (isEnd(record_.when)) return Outcome::KindChoice;
            const double dayNumber = numericValue(record_.when);
            if (dayNumber < 1 || dayNumber > 31) continue;
            // A day with a fraction (20.4) would pick a day text that is not the one typed.
            if (dayNumber != floorOf(dayNumber)) continue;
            // dayTexts is read as two characters a day, so day 20 comes from positions 39 and 40.
            // The stored day is that text, whatever way the number was typed.
            record_.when = midPart(dayTexts, 2 * dayNumber - 1, 2);
            printWithValue("The reminder will be displayed every month, on day ", record_.when);
            // Every month has 28 days, so only 29, 30 and 31 need the reminder.
            if (dayNumber > 28) {
                console_.printText("Remember some months have less than ");
                console_.printText(record_.when);
                console_.printLine(" days.");
            }
            if (accepted()) return Outcome::Message;
        }
    }

    Outcome fortnightlySteps() {
        for (;;) {
            console_.printLine(kindName('F'));
            record_.when = askAnswer("Day of fortnight to display (eg 1st.Wed) ");
            if (isEnd(record_.when)) return Outcome::KindChoice;
            const double weekNumber = numericValue(record_.when);
            if (weekNumber != 1 && weekNumber != 2) continue;
            const std::string answer = upperCase(record_.when);
            std::string weekday;
            // The weekday may stand anywhere in the answer and be written in full. With two of
            // them, the earlier in the week wins, not the one typed first. WED has index 2, so its
            // name is cut from position 7.
            for (int i = 0; i < 7 && weekday.empty(); ++i) {
                if (findText(answer, weekdaySearch[i]) != 0) weekday = midPart(weekdayNames, 3 * i + 1, 3);
            }
            if (weekday.empty()) continue;
            // The stored text is rebuilt from the two findings, so week 1 with WED is kept as
            // "1st.Wed" however it was typed.
            record_.when = (weekNumber == 1 ? "1st." : "2nd.") + weekday;
            printWithValue("Every fortnight the reminder will be displayed on the ", record_.when);
            // A match at 1 means the stored day begins with the current half of the fortnight.
            // With "1st" as that half, "1st.Wed" starts this week and "2nd.Wed" next week.
            console_.printLine(findText(record_.when, context_.fortnightHalf) == 1 ? "Starting THIS week."
                                                                                   : "Starting NEXT week.");
            if (accepted()) return Outcome::Message;
        }
    }

    void enterMessage() {
        // A separator inside the message would split it into two fields of the line: the editor
        // refuses it as it is typed.
        const std::string separator(1, fieldSeparator);
        // The finished message is searched as well, and asked for again if it holds a separator,
        // before anything reaches the file.
        do {
            record_.message = askLine(console_, io_.keyboard, "Enter reminder message ", separator);
        } while (findText(record_.message, separator) != 0);
        // Only yearly and once reminders have asked for a from-date. The other kinds get this
        // fixed text, which also replaces a from-date left in the record by an earlier entry.
        if (findText("YO", record_.kind) == 0) record_.from = "DM";
        appendRecord(files_, io_, context_.reminderFileName, record_);
        console_.printLine("");
    }

    Platform& io_;
    Console& console_;
    FileTable& files_;
    ReminderRecord& record_;
    const DialogueContext& context_;
};

}  // namespace

// Upper-casing lets callers compare with one letter. The empty line moves the console on after the
// key.
std::string waitForAnswerKey(Platform& io) {
    std::string key = upperCase(waitForKey(io.keyboard));
    io.console.printLine("");
    return key;
}

void addReminders(Platform& io, FileTable& files, RecordState& record, const DialogueContext& context) {
    AddDialogue(io, files, record, context).run();
}

}  // namespace agendum
