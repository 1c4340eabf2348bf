#include "app/daily_pass.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/box.h"
#include "platform/text.h"
#include "store/rewrite.h"

namespace agendum {

namespace {

constexpr std::string_view titleLine = "      AGENDUM V2.1      ";
constexpr float dueMessageColumn = 13;

// compareText of the joined texts a1 a2 and b1 b2, without joining them.
int compareJoined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2 = {}) {
    for (;;) {
        if (a1.empty()) {
            if (a2.empty()) return b1.empty() && b2.empty() ? 0 : -1;
            a1 = std::exchange(a2, std::string_view());
        }
        if (b1.empty()) {
            if (b2.empty()) return 1;
            b1 = std::exchange(b2, std::string_view());
        }
        const std::size_t common = std::min(a1.size(), b1.size());
        const int order = a1.substr(0, common).compare(b1.substr(0, common));
        if (order != 0) return order < 0 ? -1 : 1;
        a1.remove_prefix(common);
        b1.remove_prefix(common);
    }
}

}  // namespace

void showStartScreen(Program& program) {
    Console& console = program.io.console;
    const DayContext& today = program.today;

    useChosenColours(console, program.settings);
    if (program.settings.soundWord == "S") playAlertTune(program.notes, program.random);

    console.printLine("");
    printBox(console, {titleLine, creditLine});
    // The box's last line end already belongs to the saved colours (it may scroll in a blank row).
    useSavedColours(console, program.savedColours);
    console.printLine("");

    console.printLine("Reminders for " + today.weekdayName + " " + today.todayText);
    console.printLine(today.fortnightHalf + " week of Fortnight.");
    console.printLine("");
    // One character at a time, so the plain text is never held whole, not even for printing.
    for (unsigned char code : noticeLine) {
        const char shown = static_cast<char>(code ^ static_cast<unsigned char>(noticeKey));
        console.printText(std::string_view(&shown, 1));
    }
    console.printLine("");
}

void dailyPass(Program& program) {
    const DayContext& today = program.today;
    RecordState& record = program.record;
    const RecordFields& current = record.fields;
    const std::string fortnightDay = today.fortnightHalf + today.weekdayName;
    const std::string* const yearPrefixes[] = {&today.lastYearPrefix, &today.thisYearPrefix,
                                               &today.nextYearPrefix};

    std::string_view fromYearPrefix;
    std::string yearlyWhen;  // a due yearly record's until-date with its year, for printing

    while (!program.files.atEndOfFile(1)) {
        readRecord(record, program.files, program.io.console, displayNothing);
        std::string_view when = current.when;
        bool retained = true;  // only "O" records expire
        bool due = false;
        switch (current.kind.size() == 1 ? current.kind.front() : '\0') {
        case 'Y': {
            // when becomes the next until-date on or after today, from the latest start not after it.
            const bool passed = compareJoined(today.thisYearPrefix, current.when, today.todayText) < 0;
            const std::string_view whenPrefix = passed ? today.nextYearPrefix : today.thisYearPrefix;
            for (const std::string* prefix : yearPrefixes)
                if (compareJoined(*prefix, current.from, whenPrefix, current.when) <= 0) fromYearPrefix = *prefix;
            due = compareJoined(fromYearPrefix, current.from, today.todayText) <= 0 &&
                  compareJoined(whenPrefix, current.when, today.todayText) >= 0;
            if (due) when = yearlyWhen.assign(whenPrefix).append(current.when);
            break;
        }
        case 'O':
            retained = compareText(current.when, today.todayText) >= 0;
            due = retained && compareText(current.from, today.todayText) <= 0;
            break;
        case 'D':
            due = true;
            break;
        case 'W':
            due = current.when == today.weekdayName;
            break;
        case 'M':
            due = current.when == today.dayOfMonthText;
            break;
        case 'F':
            due = current.when == fortnightDay;
            break;
        default:  // any other kind is kept and never due
            break;
        }
        if (retained) writeRetained(program.files, record.recordLine);

        if (due) {
            const std::string_view texts[] = {when, current.message};
            const float tabs[] = {dueMessageColumn};
            program.io.console.printColumns(texts, tabs, true);
        }
    }
}

}  // namespace agendum
