#pragma once
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "platform/files/file_table.h"
#include "platform/platform.h"

namespace agendum {

// Written after each of the four fields of a reminder line.
inline constexpr char fieldSeparator = static_cast<char>(240);

struct ReminderRecord {
    std::string when;
    std::string message;
    std::string kind;
    std::string from;
};

// The four fields of the line last read, as views into it. Each has its mark behind it there, so
// at least when.size() + 4 bytes lie in the line from when's start, and the three bytes before
// from are in it too: the due rule reads them at once.
struct RecordFields {
    std::string_view when;
    std::string_view message;
    std::string_view kind;
    std::string_view from;
};

// The current record: the line last read and its fields, the record the add dialogue builds,
// and the columns a listing prints in.
struct RecordState {
    // The line last read, valid until the next read: a view into the file's read buffer, or
    // into lineStorage for a line that does not lie whole in it (no copy of the usual line).
    std::string_view recordLine;
    std::string lineStorage;
    // Into recordLine; valid until the next read.
    RecordFields fields;
    ReminderRecord currentRecord;
    std::array<float, 4> fieldColumns{13, 40, 44, 79};
};

// readRecord's displayLevel: field n (1 to 4) is printed when n is less than the level.
// The daily pass reads silently: nothing at all is printed, not even a line end.
inline constexpr int displayNothing = 1;
// The review passes show all four fields in their columns, then a line end.
inline constexpr int displayAllFields = 5;

// readRecord for a line with fewer than four separators: the fields before the missing one are
// printed, then the line is refused.
void readPartialRecord(RecordState& record, const LineMarks& separators, FileTable& files, Console& console,
                       int displayLevel);
// readRecord's printing of a whole record's fields, for a displayLevel above 1.
void showRecordFields(const RecordState& record, Console& console, int displayLevel);

// The four fields of a line with four separators (or more) at separators.
[[gnu::always_inline]] inline RecordFields recordFields(std::string_view recordLine, const LineMarks& separators) {
    const char* const line = recordLine.data();
    const auto& at = separators.positions;
    return {std::string_view(line, at[0]), std::string_view(line + at[0] + 1, at[1] - at[0] - 1),
            std::string_view(line + at[1] + 1, at[2] - at[1] - 1), std::string_view(line + at[2] + 1, at[3] - at[2] - 1)};
}

// Reads the next line of file 1 as record.recordLine and record.fields. Field n (1 to 4) is
// printed, then tabbed to fieldColumns[n - 1], when n < displayLevel, and a line end follows
// unless displayLevel is 1. A line with fewer than four separators is RunError 5, after the
// fields before the missing separator were printed. Inline, so that a pass's loop holds the
// line read; the rest is out of line.
[[gnu::always_inline]] inline void readRecord(RecordState& record, FileTable& files, Console& console,
                                              int displayLevel) {
    LineMarks separators;
    record.recordLine = files.readLineView(1, record.lineStorage, fieldSeparator, separators);
    if (separators.count != LineMarks::capacity) {
        readPartialRecord(record, separators, files, console, displayLevel);
        return;
    }
    // A whole record: its fields at once, and what is shown of them in one console call.
    record.fields = recordFields(record.recordLine, separators);
    if (displayLevel != 1) showRecordFields(record, console, displayLevel);
}

// Once a pass has read file 1 to its end: the lines for standard error about what it did not
// read as reminders, lines joined by LFs without a CR and lines after a Ctrl-Z that ended the
// file early, each naming the check that lists them; none when there is neither.
std::vector<std::string> unreadLinesNotes(FileTable& files, std::string_view reminderFileName);

// The four fields of a record, each followed by fieldSeparator (no line end).
std::string recordText(const ReminderRecord& record);

// Appends one record as a line to the reminder file, which the add dialogue holds open for
// appending as file 1, and makes it durable under the reminder file's lock.
void appendRecord(FileTable& files, Platform& io, std::string_view reminderFileName,
                  const ReminderRecord& record);

// Prints "Waiting for another AGENDUM to finish with " reminderFileName "..." when called.
std::function<void()> lockWaitNotice(Console& console, std::string_view reminderFileName);

}  // namespace agendum
