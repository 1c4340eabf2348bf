/*
 * Checks a reminder file line by line and writes out what is wrong with it, at most one problem
 * per record. checkFile first scans the raw bytes for Ctrl-Z, because the record reader stops
 * there and cannot tell what follows. It then reads the records, reports the lines the reader
 * refuses, and hands the others to recordProblem, which tests the kind, the fields that kind uses
 * and the rest of the line, in that order.
 */
#include "app/file_check.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "app/due_rule.h"
#include "entry/date_checks.h"
#include "platform/run_error.h"

namespace agendum {

namespace {

constexpr char endOfText = 26;  // Ctrl-Z: the reader takes the file to end there
constexpr std::string_view weekdayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view notDialogueFrom = "DM";  // the from field of the kinds without dates

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool isWeekday(std::string_view text) {
    for (const std::string_view name : weekdayNames)
        if (text == name) return true;
    return false;
}

// daysAsWritten is set for oddities in parts that due() does not read: a daily record's when, the
// from field of D, W, M and F, and text behind the fourth mark.
std::optional<RecordProblem> problem(std::string words, bool daysAsWritten = false) {
    return RecordProblem{std::move(words), daysAsWritten};
}

std::optional<RecordProblem> dateProblem(std::string_view field, std::string_view text, bool fullDate) {
    // A date passes only if the check gives back the very same text, so one that it would write
    // differently is reported too.
    const std::string written = fullDate ? checkFullDate(text).text : checkMonthDay(text).text;
    if (written == text) return std::nullopt;
    return problem("the " + std::string(field) + " " + quoted(text) +
                   (fullDate ? " is no date (yyyy-mm-dd, 1901 to 2099)" : " is no day of the year (mm-dd)"));
}

// Where the first Ctrl-Z of the file stands, and whether anything but Ctrl-Z follows it.
struct EndMark {
    bool found = false;
    bool textAfter = false;
    bool startsLine = true;  // the mark is the first byte of a line
};

EndMark findEndMark(SystemServices& system, std::string_view fileName) {
    EndMark mark;
    const std::unique_ptr<SystemFile> file = system.openSystemFile(system.resolveName(fileName), FileAccess::Read);
    std::string buffer(FileTable::bufferSize, '\0');
    // Starts as a line end so that a mark in the file's first byte counts as starting a line. It
    // lives outside the read loop, so a mark at the start of one buffer is judged by the last byte
    // of the buffer before.
    char before = '\n';
    for (;;) {
        const std::size_t got = file->readBytes(buffer.data(), buffer.size());
        if (got == 0) return mark;
        for (std::size_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (!mark.found) {
                if (c == endOfText) {
                    mark.found = true;
                    mark.startsLine = before == '\n' || before == '\r';
                }
                // Further Ctrl-Z bytes behind the first are passed over as filler; the first other
                // byte settles the answer and ends the scan.
                before = c;
            } else if (c != endOfText) {
                mark.textAfter = true;
                return mark;
            }
        }
    }
}

}  // namespace

std::optional<RecordProblem> recordProblem(const RecordFields& record, std::string_view recordLine) {
    const ReminderKind* kind = findKind(record.kind);
    if (!kind)
        return problem("the kind " + quoted(record.kind) +
                       " is none of Y, O, D, W, M, F: the record is kept and never shown");
    switch (kind->letter) {
    case 'Y':
    case 'O': {
        const bool fullDate = kind->letter == 'O';
        if (auto found = dateProblem("until-date", record.when, fullDate)) return found;
        if (auto found = dateProblem("from-date", record.from, fullDate)) return found;
        // Both dates have passed as yyyy-mm-dd by now, so text order is date order. Yearly dates
        // carry no year and are not compared.
        if (fullDate && record.from > record.when)
            return problem("the from-date " + std::string(record.from) + " is after the until-date " +
                           std::string(record.when) + ": the record is never shown");
        break;
    }
    case 'D':
        if (record.when != "DAILY")
            return problem("a daily record's when is " + quoted(record.when) + ", where the add dialogue writes DAILY",
                           true);
        break;
    case 'W':
        if (!isWeekday(record.when))
            return problem("the weekday " + quoted(record.when) +
                           " is none of Mon, Tue, Wed, Thu, Fri, Sat, Sun: "
                           "the record is never shown");
        break;
    case 'M': {
        const std::string_view days = dayTexts;
        bool dayText = false;
        // Steps by two to compare whole entries: in "0102" the "10" that straddles two days is not
        // tried.
        for (std::size_t at = 0; at < days.size() && !dayText; at += 2) dayText = record.when == days.substr(at, 2);
        if (!dayText)
            return problem("the day of the month " + quoted(record.when) +
                           " is none of 01 to 31: "
                           "the record is never shown");
        break;
    }
    case 'F': {
        const std::string_view when = record.when;
        // The prefix takes four bytes, which leaves "Mon" of "1st.Mon" for the weekday test.
        const bool written =
            when.size() == 7 && (when.starts_with("1st.") || when.starts_with("2nd.")) && isWeekday(when.substr(4));
        if (!written)
            return problem("the fortnight day " + quoted(record.when) +
                           " is none of 1st.Mon to 2nd.Sun: "
                           "the record is never shown");
        break;
    }
    }
    if (kind->letter != 'Y' && kind->letter != 'O' && record.from != notDialogueFrom)
        return problem("the from field is " + quoted(record.from) + ", where the add dialogue writes DM", true);
    if (textAfterFourthMark(record, recordLine))
        return problem("text after the fourth end mark, which the add dialogue never writes", true);
    return std::nullopt;
}

int checkFile(ViewReader& reader, std::string_view fileName, const GlyphText& glyphs, ViewOutput& out) {
    const EndMark endMark = findEndMark(reader.system, fileName);
    int lines = 0;
    bool found = false;
    const auto say = [&](std::string_view where, std::string_view words) {
        glyphs.append(out.text(), where);
        out.text() += ": ";
        glyphs.append(out.text(), words);
        out.text() += '\n';
        out.maybeFlush();
        found = true;
    };
    // Refers to the state that readRecord refills, so in each round it shows the line just read.
    const RecordState& record = reader.record;
    while (!reader.files.atEndOfFile(1)) {
        std::string refusal;
        try {
            readRecord(reader.record, reader.files, reader.console, displayNothing);
        } catch (const RunError& error) {
            // This error is how the reader refuses a line, and the check goes on to the next one.
            // Any other error ends the check and goes to the caller.
            if (error.number != ErrorNumber::IllegalFunctionCall) throw;
            refusal = error.detail;
        }
        // Refused lines count as well, since the line number of the end mark is worked out from
        // this.
        ++lines;
        const std::string where = reader.files.describeLastLine(1);
        // Tested before the refusal, so that lines run together get this explanation whether or
        // not the reader also refused them.
        if (record.recordLine.find('\n') != std::string_view::npos) {
            say(where,
                "lines end in LF alone here, so they read as one line; copy a DOS file without converting "
                "its line ends");
            continue;
        }
        if (!refusal.empty()) {
            // The reader's own words, less what the daily pass adds about the file it leaves as it was.
            constexpr std::string_view unchanged = "; the file was not changed";
            if (refusal.ends_with(unchanged)) refusal.resize(refusal.size() - unchanged.size());
            // say writes the place itself, so it is taken off the front of the reader's words.
            // What is left either starts with ": ", which is dropped, or goes on as a sentence
            // after "the line". The view points into refusal, so refusal must not change from here
            // on.
            std::string_view words = refusal;
            if (words.starts_with(where)) words.remove_prefix(where.size());
            if (words.starts_with(": ")) {
                say(where, words.substr(2));
            } else {
                say(where, "the line" + std::string(words));  // " is empty: ..."
            }
            continue;
        }
        if (const std::optional<RecordProblem> problem = recordProblem(record.fields, record.recordLine))
            say(where, problem->words);
    }
    if (endMark.found && endMark.textAfter) {
        const std::string where = reader.system.resolveName(fileName) + " line " +
                                  std::to_string(endMark.startsLine ? lines + 1 : std::max(lines, 1));
        say(where, "text after the end-of-file mark (Ctrl-Z), which the program never reads");
    }
    return found ? 1 : 0;
}

}  // namespace agendum
