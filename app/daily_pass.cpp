#include "app/daily_pass.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/box.h"
#include "app/due_rule.h"
#include "platform/text.h"
#include "store/rewrite.h"

namespace agendum {

namespace {

constexpr std::string_view titleLine = "      AGENDUM V2.1      ";
constexpr float dueMessageColumn = 13;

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
    DueRule rule(today);

    while (!program.files.atEndOfFile(1)) {
        readRecord(record, program.files, program.io.console, displayNothing);
        std::string_view when = current.when;
        const bool due = rule.due(current, when);
        if (!expired(current, today)) writeRetained(program.files, record.recordLine);

        if (due) {
            const std::string_view texts[] = {when, current.message};
            const float tabs[] = {dueMessageColumn};
            program.io.console.printColumns(texts, tabs, true);
        }
    }
}

}  // namespace agendum
