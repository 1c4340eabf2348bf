#include "app/daily_pass.h"

#include <string>

#include "app/box.h"
#include "platform/text.h"
#include "store/rewrite.h"

namespace agendum {

namespace {

constexpr std::string_view titleLine = "      AGENDUM V2.1      ";
constexpr int dueMessageColumn = 13;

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
    ReminderRecord& current = record.currentRecord;
    const std::string fortnightDay = today.fortnightHalf + today.weekdayName;
    const std::string* const yearPrefixes[] = {&today.lastYearPrefix, &today.thisYearPrefix,
                                               &today.nextYearPrefix};

    std::string_view fromYearPrefix;
    std::string dated;  // a prefix and a month-day, reused for every yearly comparison

    while (!program.files.atEndOfFile(1)) {
        int due = 0;
        readRecord(record, program.files, program.io.console, displayNothing);

        if (current.kind == "Y") {
            // when becomes the next until-date on or after today, from the latest start not after it.
            dated.assign(today.thisYearPrefix).append(current.when);
            const bool passed = compareText(dated, today.todayText) < 0;
            current.when.insert(0, passed ? today.nextYearPrefix : today.thisYearPrefix);
            for (const std::string* prefix : yearPrefixes) {
                dated.assign(*prefix).append(current.from);
                if (compareText(dated, current.when) <= 0) fromYearPrefix = *prefix;
            }
            current.from.insert(0, fromYearPrefix);
        }

        // Only "O" records expire; every other kind is copied before the due tests.
        if (current.kind != "O") writeRetained(program.files, record.recordLine);

        if (current.kind == "M" && current.when == today.dayOfMonthText) due = 1;
        if (current.kind == "D") due = 1;
        if (current.kind == "W" && current.when == today.weekdayName) due = 1;
        if (current.kind == "O" && compareText(current.from, today.todayText) <= 0 &&
            compareText(current.when, today.todayText) >= 0)
            due = 1;
        if (current.kind == "Y" && compareText(current.from, today.todayText) <= 0 &&
            compareText(current.when, today.todayText) >= 0)
            due = 1;
        if (current.kind == "F" && current.when == fortnightDay) due = 1;

        if (current.kind == "O" && compareText(current.when, today.todayText) >= 0)
            writeRetained(program.files, record.recordLine);

        if (due == 1) {
            Console& console = program.io.console;
            console.printText(current.when);
            console.tabTo(dueMessageColumn);
            console.printLine(current.message);
        }
    }
}

}  // namespace agendum
