#include "store/reminder_file.h"

#include "platform/run_error.h"

namespace agendum {

std::function<void()> lockWaitNotice(Console& console, std::string_view reminderFileName) {
    return [&console, name = std::string(reminderFileName)] {
        console.printLine("Waiting for another AGENDUM to finish with " + name + "...");
        console.flush();
    };
}

void readRecord(RecordState& record, FileTable& files, Console& console, int displayLevel) {
    files.readLineInto(1, record.recordLine);
    const std::string_view line = record.recordLine;
    std::string* fields[] = {&record.currentRecord.when, &record.currentRecord.message,
                             &record.currentRecord.kind, &record.currentRecord.from};
    std::size_t separator = 0;  // 1-based position of the last separator found, 0 before the first
    for (int i = 1; i <= 4; ++i) {
        const std::size_t start = separator + 1;
        const std::size_t found = line.find(fieldSeparator, start - 1);
        separator = found == std::string_view::npos ? 0 : found + 1;
        // Without a separator the field's length would be negative.
        if (separator == 0) fail(ErrorNumber::IllegalFunctionCall);
        std::string& field = *fields[i - 1];
        field.assign(line.substr(start - 1, separator - start));
        if (i < displayLevel) {
            console.printText(field);
            console.tabTo(record.fieldColumns[i - 1]);
        }
    }
    if (displayLevel != 1) console.printLine("");
}

std::string recordText(const ReminderRecord& record) {
    std::string text;
    text.reserve(record.when.size() + record.message.size() + record.kind.size() + record.from.size() + 4);
    for (const std::string* field : {&record.when, &record.message, &record.kind, &record.from}) {
        text += *field;
        text += fieldSeparator;
    }
    return text;
}

void appendRecord(FileTable& files, Platform& io, std::string_view reminderFileName,
                  const ReminderRecord& record) {
    // Under the lock a rewrite by another AGENDUM is either not begun or finished, and the
    // line goes to the file that the name holds now.
    const auto lock = io.system.lockFile(reminderFileName, lockWaitNotice(io.console, reminderFileName));
    files.appendLineDurably(1, recordText(record));
}

}  // namespace agendum
