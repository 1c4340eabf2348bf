#include "app/daily_pass.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/box.h"
#include "app/due_rule.h"
#include "platform/run_error.h"
#include "platform/text.h"
#include "store/rewrite.h"

namespace agendum {

namespace {

constexpr std::string_view titleLine = "      AGENDUM V2.1      ";
constexpr float dueMessageColumn = 13;

// One record of the daily pass, its fields within its line: its due line printed when it is
// due; whether it is retained. Expiry is decided first, so that nothing of it waits across the
// printing.
[[gnu::always_inline]] inline bool passRecord(DueRule& rule, Console& console, const RecordFields& fields) {
    const std::uint16_t kind = DueRule::kindPairInLine(fields.kind);
    const bool retained = !rule.expired(kind, fields);
    if (rule.due(kind, fields)) {
        const std::string_view texts[] = {rule.shownWhen(kind, fields), fields.message};
        const float tabs[] = {dueMessageColumn};
        console.printColumns(texts, tabs, true);
    }
    return retained;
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
    RecordState& record = program.record;
    Console& console = program.io.console;
    DueRule rule(program.today);
    // A write that fails (a full disk, a quota) ends the writing, not the pass: every due
    // reminder is still shown, and then the failure goes on to its report, with the reminder
    // file not replaced.
    std::optional<RunError> writeFailure;

    while (!program.files.atEndOfFile(1)) {
        if (!writeFailure) {
            // The usual lines of what was read, straight from the read buffer to the scratch file's.
            program.files.passUsualLines(1, 2, fieldSeparator, [&](LineView line, const LineMarks& marks) {
                return passRecord(rule, console, recordFields(line, marks));
            });
            if (program.files.atEndOfFile(1)) break;
        }
        // Any other line (one across the end of what was read, say), and every line after a failed write.
        readRecord(record, program.files, console, displayNothing);
        if (passRecord(rule, console, record.fields) && !writeFailure) {
            try {
                writeRetained(program.files, record.recordLine);
            } catch (const RunError& error) {
                writeFailure = error;
            }
        }
    }
    if (writeFailure) throw *writeFailure;
}

}  // namespace agendum
