#include "store/reminder_file.h"

#include "platform/run_error.h"

namespace agendum {

std::function<void()> lockWaitNotice(Console& console, std::string_view reminderFileName) {
    return [&console, name = std::string(reminderFileName)] {
        console.printLine("Waiting for another AGENDUM to finish with " + name + "...");
        console.flush();
    };
}

namespace {

// What the line lacks where its field i (0 to 3) has no separator behind it.
std::string missingEndMark(std::string_view line, int i) {
    if (line.empty()) return " is empty: a reminder is four fields, each ending in character 240";
    constexpr const char* ordinals[] = {"first", "second", "third", "fourth"};
    return std::string(": the ") + ordinals[i] + " field has no end mark (character 240)";
}

}  // namespace

void readRecord(RecordState& record, FileTable& files, Console& console, int displayLevel) {
    files.readLineInto(1, record.recordLine);
    const std::string_view line = record.recordLine;
    std::string* fields[] = {&record.currentRecord.when, &record.currentRecord.message,
                             &record.currentRecord.kind, &record.currentRecord.from};
    std::size_t start = 0;  // where the field begins, just behind the separator before it
    for (int i = 0; i < 4; ++i) {
        const std::size_t separator = line.find(fieldSeparator, start);
        // Without a separator the field's length would be negative. Every pass that reads records
        // rewrites the file only after its last line, so the file stays as it is.
        if (separator == std::string_view::npos)
            fail(ErrorNumber::IllegalFunctionCall,
                 files.describeLastLine(1) + missingEndMark(line, i) + "; the file was not changed");
        std::string& field = *fields[i];
        field.assign(line.substr(start, separator - start));
        if (i + 1 < displayLevel) {  // field number i + 1
            console.printText(field);
            console.tabTo(record.fieldColumns[i]);
        }
        start = separator + 1;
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
