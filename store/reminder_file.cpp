#include "store/reminder_file.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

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

// readRecord's way for a line with fewer than four separators, out of its usual path. The
// fatal report's address is made from the file and line of the fail call below, so an address
// noted from an earlier run stays the same only while that call keeps its line: mind the
// lines above it.
[[gnu::noinline]] void readPartialRecord(RecordState& record, const LineMarks& separators, FileTable& files,
                                         Console& console, int displayLevel) {
    const char* const line = record.recordLine.data();
    std::string_view* const fields[] = {&record.fields.when, &record.fields.message, &record.fields.kind,
                                        &record.fields.from};
    std::size_t start = 0;  // where the field begins, just behind the separator before it
    for (int i = 0; i < 4; ++i) {
        // Without a separator the field's length would be negative. Every pass that reads records
        // rewrites the file only after its last line, so the file stays as it is.
        if (i >= separators.count)
            fail(ErrorNumber::IllegalFunctionCall,
                 files.describeLastLine(1) + missingEndMark(record.recordLine, i) + "; the file was not changed");
        const std::size_t separator = separators.positions[i];
        *fields[i] = std::string_view(line + start, separator - start);
        if (i + 1 < displayLevel) {  // field number i + 1
            console.printText(*fields[i]);
            console.tabTo(record.fieldColumns[i]);
        }
        start = separator + 1;
    }
    if (displayLevel != 1) console.printLine("");
}

[[gnu::noinline]] void showRecordFields(const RecordState& record, Console& console, int displayLevel) {
    const std::string_view shown[] = {record.fields.when, record.fields.message, record.fields.kind,
                                      record.fields.from};
    const std::size_t count = static_cast<std::size_t>(std::clamp(displayLevel - 1, 0, 4));
    console.printColumns(std::span(shown, count), std::span(record.fieldColumns.data(), count), true);
}

namespace {

// The lines of text, Ctrl-Z bytes left out: each CR, CR LF or LF ends one, and text after the
// last line end is one more.
std::uint64_t countLines(std::string_view text) {
    std::uint64_t lines = 0;
    bool open = false;  // text since the last line end
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == 26) continue;
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++lines;
            open = false;
        } else {
            open = true;
        }
    }
    return lines + (open ? 1 : 0);
}

}  // namespace

std::vector<std::string> unreadLinesNotes(FileTable& files, std::string_view reminderFileName) {
    const std::string name(reminderFileName);
    std::vector<std::string> notes;
    if (const std::uint64_t joined = files.loneLineFeedsRead(1); joined != 0) {
        const bool one = joined == 1;
        notes.push_back(name + ": " + std::to_string(joined) + (one ? " line ends" : " lines end") +
                " in LF alone, not CR LF: such a line is read as one reminder with the line after it, and a "
                "remove pass would drop them together; agendum --check shows the file's lines");
    }
    if (const std::uint64_t unread = countLines(files.textAfterEndMark(1)); unread != 0) {
        const bool one = unread == 1;
        notes.push_back(name + ": " + std::to_string(unread) + (one ? " line" : " lines") +
                " after an end-of-file mark (Ctrl-Z) " + (one ? "was" : "were") + " not read; " +
                (one ? "it is" : "they are") + " kept at the end of the file, and agendum --check shows " +
                (one ? "it" : "them"));
    }
    return notes;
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
