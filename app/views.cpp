/*
 * Turns the words of a command line into a view request and runs that view over the reminder file,
 * ending in text, an error line and an exit status. viewWords settles the request without touching
 * a file. runView then puts OnceOpenedSystem between the real system and the reader, opens the
 * file and passes the reader to the view asked for. The view's text gathers in a ViewOutput, which
 * hands it on in parts, and record texts go through GlyphText on the way. A fault thrown anywhere
 * below ends in runView, where the text made so far goes out before the error line.
 */
#include "app/views.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "app/file_check.h"
#include "app/ics_export.h"
#include "app/upcoming_view.h"
#include "platform/cp437.h"
#include "platform/files/file_table.h"
#include "platform/run_error.h"
#include "platform/text.h"
#include "store/reminder_file.h"

namespace agendum {

namespace {

// The days of --upcoming=DAYS: a whole number from 1 to mostUpcomingDays in decimal digits.
std::optional<int> dayCount(std::string_view text) {
    // At most three characters, so days stays within 999 and cannot overflow. Leading zeros count
    // as characters: "007" is 7, but "0007" is refused.
    if (text.empty() || text.size() > 3) return std::nullopt;
    int days = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        days = days * 10 + (c - '0');
    }
    // What still has to be refused here is 0 and 367 to 999.
    if (days < 1 || days > mostUpcomingDays) return std::nullopt;
    return days;
}

// The reader's console, which its silent reading never uses.
class SilentConsole : public Console {
public:
    void printText(std::string_view) override {}
    void printLine(std::string_view) override {}
    void tabTo(float) override {}
    void printColumns(std::span<const std::string_view>, std::span<const float>, bool) override {}
    void setColours(float, float) override {}
    // The queries answer with constants, whatever setColours or moveCursor were given before.
    int cellAttribute(float, float) override { return 7; }
    int cursorRow() const override { return 1; }
    int cursorColumn() const override { return 1; }
    void moveCursor(int, int) override {}
    void writeText(std::string_view) override {}
    void bell() override {}
};

// The machine as the views see it: the first file opened for reading stays open, and every
// later opening of it for reading gives that same open file from its start, so that a view that
// reads the file twice sees the same bytes even where another program replaced it meanwhile.
class OnceOpenedSystem : public SystemServices {
public:
    // system is borrowed and has to outlive this object.
    explicit OnceOpenedSystem(SystemServices& system) : system_(system) {}
    std::string dateText() override { return system_.dateText(); }
    std::vector<std::string> commandLineWords() override { return system_.commandLineWords(); }
    float clockSeconds() override { return system_.clockSeconds(); }
    std::string resolveName(std::string_view name, NameMatch last = NameMatch::AnyOwner) override {
        // One question and its answer are remembered, so asking again gives the same name even if
        // the directory has changed since. Another name or another match replaces them, and an
        // empty answer is asked for anew each time.
        if (resolved_.empty() || name != resolvedFrom_ || last != resolvedMatch_) {
            resolved_ = system_.resolveName(name, last);
            resolvedFrom_ = name;
            resolvedMatch_ = last;
        }
        return resolved_;
    }
    std::unique_ptr<SystemFile> openSystemFile(std::string_view name, FileAccess access,
                                               const FileReaders& readers = {}) override {
        // Openings to write, and openings of another name once a file is held, go straight to the
        // system and are not kept. Names are compared as text.
        if (access != FileAccess::Read || (held_ && name != heldName_))
            return system_.openSystemFile(name, access, readers);
        // If this opening throws, held_ stays empty and a later call tries again. The readers of
        // later openings go unused, since the file is already open.
        if (!held_) {
            held_ = system_.openSystemFile(name, access, readers);
            heldName_ = name;
        }
        // The caller gets a HeldFile that merely refers to the held file: destroying it closes
        // nothing, and it must not outlive this object.
        return std::make_unique<HeldFile>(*held_);
    }
    bool nothingAt(std::string_view name) override { return system_.nothingAt(name); }
    bool sameFile(std::string_view a, std::string_view b) override { return system_.sameFile(a, b); }
    void checkOverwritable(std::string_view name) override { system_.checkOverwritable(name); }
    void checkReplaceable(std::string_view name) override { system_.checkReplaceable(name); }
    std::unique_ptr<StagedFile> stageReplacement(std::string_view name) override {
        return system_.stageReplacement(name);
    }
    std::unique_ptr<FileLock> lockFile(std::string_view name, const std::function<void()>& onWait) override {
        return system_.lockFile(name, onWait);
    }
    void commandStarted(std::string_view command) override { system_.commandStarted(command); }
    std::vector<std::string> takeNotes() override { return system_.takeNotes(); }
    void addNote(std::string note) override { system_.addNote(std::move(note)); }

private:
    // One opening of the held file, from its start, with a position of its own.
    class HeldFile : public SystemFile {
    public:
        explicit HeldFile(SystemFile& file) : file_(file) {}
        std::size_t readBytes(char* buffer, std::size_t size) override {
            // The openings share one underlying file and so one position there; without seeking
            // before each read, one opening would go on where another had stopped.
            file_.seekTo(position_);
            const std::size_t got = file_.readBytes(buffer, size);
            position_ += got;
            return got;
        }
        // The held file is open for reading, so writing and truncating are faults here and never
        // reach it.
        void writeBytes(std::string_view) override { fail(ErrorNumber::BadFileMode); }
        std::uint64_t fileSize() override { return file_.fileSize(); }
        std::int64_t modifiedSeconds() override { return file_.modifiedSeconds(); }
        // Just remembered: the file itself is moved by the next readBytes.
        void seekTo(std::uint64_t offset) override { position_ = offset; }
        void truncateAt(std::uint64_t) override { fail(ErrorNumber::BadFileMode); }
        void syncToDisk() override {}

    private:
        SystemFile& file_;
        std::uint64_t position_ = 0;
    };

    SystemServices& system_;
    std::string resolvedFrom_, resolved_;
    NameMatch resolvedMatch_ = NameMatch::AnyOwner;
    std::unique_ptr<SystemFile> held_;
    std::string heldName_;
};

}  // namespace

std::optional<ViewWords> viewWords(int argc, const char* const* argv) {
    if (argc < 2) return std::nullopt;
    const std::string_view word = argv[1];
    ViewRequest request;
    if (word == "--ics") {
        request.kind = ViewKind::Calendar;
    } else if (word == "--check") {
        request.kind = ViewKind::Check;
    } else if (word == "--upcoming" || word.starts_with("--upcoming=")) {
        // The equals sign is part of the test, so "--upcomingx" is no view word and falls through
        // to nullopt.
        request.kind = ViewKind::Upcoming;
        if (word != "--upcoming") {
            // "--upcoming=" leaves an empty text, which dayCount refuses like any other bad
            // number.
            const std::optional<int> days = dayCount(word.substr(std::strlen("--upcoming=")));
            if (!days) return ViewWords{std::nullopt, "--upcoming=DAYS takes a number of days from 1 to 366"};
            request.days = *days;
        }
    } else {
        return std::nullopt;
    }
    // argc counts the program's name and the view word, so 3 leaves room for one FILE. The word is
    // named without its days: "--upcoming=5 a b" is reported as "--upcoming takes one FILE at
    // most".
    if (argc > 3)
        return ViewWords{std::nullopt, std::string(word.substr(0, word.find('='))) + " takes one FILE at most"};
    // The name as the program takes it from its command line: a to z in upper case, found
    // without regard to case.
    if (argc == 3) request.fileName = upperCase(argv[2]);
    return ViewWords{std::move(request), {}};
}

// With all false a remainder shorter than a part stays for later; with all true it goes too. With
// 70000 bytes held, maybeFlush hands on 65536 and keeps 4464, which flush then hands on.
void ViewOutput::handOn(bool all) {
    std::size_t at = 0;
    while (!failed_ && pending_.size() - at >= (all ? 1 : partSize)) {
        const std::size_t part = std::min(partSize, pending_.size() - at);
        if (!taker_(std::string_view(pending_).substr(at, part))) failed_ = true;
        at += part;
    }
    // After a failure the held text is dropped, now and at each later call, so a view that goes on
    // adding lines does not pile them up.
    if (failed_) at = pending_.size();
    pending_.erase(0, at);
}

GlyphText::GlyphText(bool utf8) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int code = 0; code < 256; ++code) {
        std::string& glyph = glyphs_[static_cast<std::size_t>(code)];
        if (code >= 32 && code < 127) {
            glyph.assign(1, static_cast<char>(code));
        } else if (utf8) {
            appendUtf8(glyph, unicodeOf(static_cast<unsigned char>(code)));
        } else {
            glyph.assign(1, code == 0 ? ' ' : '?');
        }
    }
}

// Runs of printable ASCII are copied whole and the codes between them looked up in the table. For
// "ab", code 7, "c", it appends "ab", then the glyph of 7, and the last append adds "c".
void GlyphText::append(std::string& out, std::string_view text) const {
    std::size_t plain = 0;  // the start of the run of printable ASCII not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, codes from 128 up would be negative and index outside the table
        // without this cast.
        const auto code = static_cast<unsigned char>(text[i]);
        if (code >= 32 && code < 127) continue;
        out.append(text.data() + plain, i - plain);
        out += glyphs_[code];
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

int runView(const ViewRequest& request, SystemServices& system, bool utf8, ViewOutput& out,
            const std::function<void(std::string_view)>& errors) {
    const GlyphText glyphs(utf8);
    int status = 0;
    try {
        // The reader keeps references to console and onceOpened, so they are declared before it
        // and destroyed after it.
        SilentConsole console;
        OnceOpenedSystem onceOpened(system);
        ViewReader reader(onceOpened, console, request.fileName);
        reader.open();
        switch (request.kind) {
        case ViewKind::Upcoming: showUpcoming(reader, system.dateText(), request.days, glyphs, out); break;
        case ViewKind::Calendar: exportCalendar(reader, request.fileName, glyphs, out, errors); break;
        case ViewKind::Check: status = checkFile(reader, request.fileName, glyphs, out); break;
        }
        reader.files.closeAllFiles();
    } catch (const RunError& error) {
        // Flushed first, so that the lines found before the fault precede its message. The fault's
        // number is the status even if this flush fails.
        out.flush();
        errors("agendum: " + failureNote(error) + "\n");
        // By now the reader and whatever the view had gathered are already destroyed, which gives
        // memory back before the message is put together.
        return static_cast<int>(error.number);
    } catch (const std::bad_alloc&) {
        out.flush();
        errors("agendum: " + failureNote(runError(ErrorNumber::OutOfMemory, "")) + "\n");
        return static_cast<int>(ErrorNumber::OutOfMemory);
    }
    out.flush();
    // Asked after the last flush, because a short output is handed on only there. A failed output
    // replaces the view's own status.
    if (out.failed()) {
        errors("agendum: cannot write to standard output: " + std::string(std::strerror(errno)) + "\n");
        return 1;
    }
    return status;
}

}  // namespace agendum
