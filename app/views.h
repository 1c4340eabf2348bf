#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/files/file_table.h"
#include "platform/files/system_services.h"
#include "store/reminder_file.h"

namespace agendum {

// The read-only views of the command line: the days ahead, an iCalendar export, a check of the
// file. None writes, creates or removes a file or waits for another copy's lock.
enum class ViewKind { Upcoming, Calendar, Check };

struct ViewRequest {
    ViewKind kind = ViewKind::Upcoming;
    int days = 7;  // --upcoming's, 1 to 366
    std::string fileName{"DATES.{X}"};
};

inline constexpr int mostUpcomingDays = 366;

// What the words after the program's name ask for: no view (nullopt) when the first word is not
// --upcoming, --upcoming=DAYS, --ics or --check; else the request, or the usage fault in words.
struct ViewWords {
    std::optional<ViewRequest> request;
    std::string usageFault;  // set instead of request for a view word with bad days or words
};
std::optional<ViewWords> viewWords(int argc, const char* const* argv);

// Where a view's text goes: the bytes are handed on in parts of 64 KiB, what a pipe holds, so
// that a pipe whose reader keeps it empty takes each at once (a larger write waits for the
// reader to take the first 64 KiB); false from the taker (the output cannot be written) ends the
// view.
class ViewOutput {
public:
    explicit ViewOutput(std::function<bool(std::string_view)> taker) : taker_(std::move(taker)) {}
    std::string& text() { return pending_; }
    // Hands on the whole parts of what is held; flush hands on all of it.
    void maybeFlush() {
        if (pending_.size() >= partSize) handOn(false);
    }
    void flush() { handOn(true); }
    bool failed() const { return failed_; }
    static constexpr std::size_t partSize = 1 << 16;

private:
    void handOn(bool all);
    std::function<bool(std::string_view)> taker_;
    std::string pending_;
    bool failed_ = false;
};

// Code-page-437 text as the console shows it: printable ASCII as itself, every other code as its
// glyph in UTF-8, or "?" (a blank for 0) where the character set is ASCII. A control code never
// passes as itself, so one record stays one line.
class GlyphText {
public:
    explicit GlyphText(bool utf8);
    void append(std::string& out, std::string_view text) const;
    std::string operator()(std::string_view text) const {
        std::string out;
        append(out, text);
        return out;
    }

private:
    std::array<std::string, 256> glyphs_;
};

// The reminder file open for reading as file 1, read record by record as the daily pass reads it.
// system opens the file once: a read from the start again sees the bytes the first read saw.
struct ViewReader {
    ViewReader(SystemServices& system, Console& console, std::string_view fileName)
        : system(system), files(system), console(console), fileName(fileName) {}
    SystemServices& system;
    FileTable files;
    Console& console;  // the reader's, silent
    std::string fileName;
    RecordState record;
    void open() { files.openFile(fileName, "i", 1); }
    // The same open file from its first line again.
    void restart() {
        files.closeAllFiles();
        record = RecordState();
        open();
    }
    // The next record into record.fields; false at the end of the file.
    bool next() {
        if (files.atEndOfFile(1)) return false;
        readRecord(record, files, console, displayNothing);
        return true;
    }
};

// Runs the view: its text to out, a fault as one line "agendum: ..." to errors. Returns the exit
// status: 0, 1 for --check's findings or an output that could not be written, or the error number.
int runView(const ViewRequest& request, SystemServices& system, bool utf8, ViewOutput& out,
            const std::function<void(std::string_view)>& errors);

}  // namespace agendum
