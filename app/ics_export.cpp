#include "app/ics_export.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/due_rule.h"
#include "app/file_check.h"
#include "platform/run_error.h"

namespace agendum {

namespace {

constexpr std::size_t foldOctets = 75;
// 1904 holds 29 February, 1903 does not; both have their weekdays right.
constexpr std::string_view leapYearStart = "01-01-1904";
constexpr std::string_view commonYearStart = "01-01-1903";
constexpr std::string_view firstDayStart = "01-01-1901";
constexpr int leapFebruary29 = 59;  // the day's index in a leap year, 1 January being 0
constexpr int leapMarch1 = 60;
// Records whose events are kept by their texts (a few megabytes at most).
constexpr std::size_t mostKnownEvents = 50000;

// A 64-bit hash of the line, eight bytes at a time, taken in little-endian order on every
// machine: the same line gives the same UID on every run and machine.
std::uint64_t lineHash(std::string_view line) {
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15u;
    std::uint64_t hash = 0x243F6A8885A308D3u ^ line.size();
    const auto mix = [&hash](std::uint64_t word) {
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 29;
    };
    std::size_t at = 0;
    for (; at + 8 <= line.size(); at += 8) {
        std::uint64_t word;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&word, line.data() + at, 8);
        } else {
            word = 0;
            for (int i = 7; i >= 0; --i)
                word = word << 8 | static_cast<unsigned char>(line[at + static_cast<std::size_t>(i)]);
        }
        mix(word);
    }
    std::uint64_t tail = 0;
    for (std::size_t i = line.size(); i > at; --i) tail = tail << 8 | static_cast<unsigned char>(line[i - 1]);
    mix(tail);
    hash ^= hash >> 32;
    return hash * multiplier;
}

// "19010105" of the todayText "1901-01-05".
std::string icsDate(std::string_view todayText) {
    return std::string(todayText.substr(0, 4)) + std::string(todayText.substr(5, 2)) +
           std::string(todayText.substr(8, 2));
}

std::int64_t dayNumber(std::string_view fullDate) {
    using namespace std::chrono;
    const int year = std::stoi(std::string(fullDate.substr(0, 4)));
    const unsigned month = static_cast<unsigned>(std::stoi(std::string(fullDate.substr(5, 2))));
    const unsigned day = static_cast<unsigned>(std::stoi(std::string(fullDate.substr(8, 2))));
    return sys_days(year_month_day{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)})
        .time_since_epoch()
        .count();
}

// "BEGIN:VEVENT", then "UID:" and the line's hash in 16 hexadecimal digits, "-", its place
// among twins, "-".
void appendUidStart(std::string& out, std::uint64_t hash, std::uint32_t place) {
    char text[48] = "BEGIN:VEVENT\r\nUID:";
    constexpr std::size_t digitsAt = 18;
    for (std::size_t i = 0; i < 16; ++i) text[digitsAt + i] = "0123456789abcdef"[(hash >> (60 - 4 * i)) & 15];
    text[digitsAt + 16] = '-';
    out.append(text, digitsAt + 17);
    out += std::to_string(place);
    out += '-';
}

// A content line, folded: no line of more than 75 octets, never inside a UTF-8 character.
void appendLine(std::string& out, std::string_view line) {
    std::size_t room = foldOctets;
    while (line.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        room = foldOctets - 1;
    }
    out.append(line);
    out += "\r\n";
}

struct Piece {
    std::string start;  // yyyymmdd
    std::int64_t days = 1;
    std::string rule;      // RRULE value, or empty
    bool endDate = false;  // DTEND instead of DURATION (a once event)
    std::string end;
};

class CalendarWriter {
public:
    CalendarWriter(ViewReader& reader, std::string_view fileName, const GlyphText& glyphs, ViewOutput& out,
                   const std::function<void(std::string_view)>& errors)
        : reader_(reader),
          glyphs_(glyphs),
          utf8_(true),
          out_(out),
          errors_(errors),
          firstDays_(firstDayStart, 31),
          leapYear_(leapYearStart, 366),
          commonYear_(commonYearStart, 365) {
        for (int code = 0; code < 256; ++code) {
            const char c = static_cast<char>(code);
            if (c == '\\' || c == ';' || c == ',') {
                escaped_[static_cast<std::size_t>(code)] = std::string{'\\', c};
            } else if (code < 32 || code >= 127) {
                escaped_[static_cast<std::size_t>(code)] = utf8_(std::string_view(&c, 1));
            }
        }
        for (int day = leapMarch1; day < 366; ++day) yearOrder_.push_back(day);
        for (int day = 0; day < leapFebruary29; ++day) yearOrder_.push_back(day);
        const std::unique_ptr<SystemFile> file =
            reader.system.openSystemFile(reader.system.resolveName(fileName), FileAccess::Read);
        fileBytes_ = file->fileSize();
        const std::time_t modified = static_cast<std::time_t>(file->modifiedSeconds());
        std::tm utc{};
        ::gmtime_r(&modified, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
        stampLine_ = std::string("DTSTAMP:") + stamp + "\r\n";
    }

    // The events of a record, less UID and SUMMARY, or why it is left out.
    struct Events {
        // Each event's lines from the number after the UID's place to the SUMMARY: the number
        // and "@agendum", DTSTAMP, DTSTART, DURATION or DTEND, RRULE.
        std::vector<std::string> afterUids;
        std::string leftOut;
    };
    struct Twins {
        std::uint64_t hash = 0;
        std::uint32_t count = 0;
    };

    void write() {
        line("BEGIN:VCALENDAR");
        line("VERSION:2.0");
        line("PRODID:-//AGENDUM//AGENDUM 2.1//EN");
        line("CALSCALE:GREGORIAN");
        findLinesWithTwins();
        const RecordState& record = reader_.record;
        while (reader_.next()) {
            const std::uint64_t hash = lineHash(record.recordLine);
            // The hash's slot, far in a large table, is fetched while the events are found.
            if (!twins_.empty()) __builtin_prefetch(&twins_[static_cast<std::size_t>(hash) & (twins_.size() - 1)]);
            const Events& events = eventsOf(record.fields, record.recordLine);
            Twins* const twins = twinsOf(hash);
            // Left out, a record keeps its place among its twins.
            const std::uint32_t place = twins ? twins->count++ : 1;
            if (!events.leftOut.empty()) {
                leaveOut(events.leftOut);
                continue;
            }
            summary_.resize(summaryName.size());
            appendEscaped(summary_, record.fields.message);
            summaryLine_.clear();
            appendLine(summaryLine_, summary_);
            writeEvents(events, hash, place);
        }
        line("END:VCALENDAR");
    }

private:
    void line(std::string_view text) { appendLine(out_.text(), text); }

    void writeEvents(const Events& events, std::uint64_t hash, std::uint32_t place) {
        id_.clear();
        appendUidStart(id_, hash, place);
        std::string& text = out_.text();
        for (const std::string& afterUid : events.afterUids) {
            text += id_;
            text += afterUid;
            text += summaryLine_;
            text += "TRANSP:TRANSPARENT\r\nEND:VEVENT\r\n";
        }
        out_.maybeFlush();
    }

    // text as UTF-8 glyphs with the TEXT value's escapes: a backslash before backslash,
    // semicolon and comma (each its own glyph).
    void appendEscaped(std::string& out, std::string_view text) const {
        std::size_t plain = 0;  // the start of the run of bytes that stand for themselves not yet appended
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto code = static_cast<unsigned char>(text[i]);
            if (escaped_[code].empty()) continue;
            out.append(text.data() + plain, i - plain);
            out += escaped_[code];
            plain = i + 1;
        }
        out.append(text.data() + plain, text.size() - plain);
    }

    void leaveOut(std::string_view words) {
        std::string note = "agendum: ";
        glyphs_.append(note, reader_.files.describeLastLine(1));
        note += ": left out of the calendar: ";
        glyphs_.append(note, words);
        note += '\n';
        errors_(note);
    }

    static std::string bodyOf(const Piece& piece) {
        std::string body = "DTSTART;VALUE=DATE:" + piece.start + "\r\n";
        body += piece.endDate ? "DTEND;VALUE=DATE:" + piece.end + "\r\n"
                              : "DURATION:P" + std::to_string(piece.days) + "D\r\n";
        if (!piece.rule.empty()) body += "RRULE:" + piece.rule + "\r\n";
        return body;
    }

    Events eventsFor(const RecordFields& record, std::string_view recordLine) {
        Events events;
        const std::optional<RecordProblem> problem = recordProblem(record, recordLine);
        if (problem && !problem->daysAsWritten) {
            events.leftOut = problem->words;
            return events;
        }
        for (const Piece& piece : piecesOf(record, events.leftOut)) {
            const std::size_t number = events.afterUids.size() + 1;
            events.afterUids.push_back(std::to_string(number) + "@agendum\r\n" + stampLine_ + bodyOf(piece));
        }
        return events;
    }

    // The events depend on the kind, the when, the from and whether text follows the fourth end
    // mark, nothing else: they are kept by these texts, up to a bound, so that a file of many
    // alike records finds each once.
    const Events& eventsOf(const RecordFields& record, std::string_view recordLine) {
        if (textAfterFourthMark(record, recordLine)) return scratchEvents_ = eventsFor(record, recordLine);
        key_.clear();
        key_.append(record.kind);
        key_.push_back('\xF0');
        key_.append(record.when);
        key_.push_back('\xF0');
        key_.append(record.from);
        // A table of open addressing over the kept events, by the key's hash.
        const std::uint64_t hash = lineHash(key_);
        const auto check = static_cast<std::uint32_t>(hash >> 32);
        std::size_t mask = knownSlots_.size() - 1;
        std::size_t at = static_cast<std::size_t>(hash) & mask;
        for (; knownSlots_[at].index != 0; at = (at + 1) & mask) {
            const KnownSlot slot = knownSlots_[at];
            if (slot.check == check && known_[slot.index - 1].key == key_) return known_[slot.index - 1].events;
        }
        if (known_.size() >= mostKnownEvents) return scratchEvents_ = eventsFor(record, recordLine);
        known_.push_back({key_, eventsFor(record, recordLine)});
        if (2 * known_.size() > knownSlots_.size()) {
            std::vector<KnownSlot> old(2 * knownSlots_.size());
            old.swap(knownSlots_);
            mask = knownSlots_.size() - 1;
            for (const KnownSlot slot : old) {
                if (slot.index == 0) continue;
                const std::uint64_t again = lineHash(known_[slot.index - 1].key);
                std::size_t to = static_cast<std::size_t>(again) & mask;
                while (knownSlots_[to].index != 0) to = (to + 1) & mask;
                knownSlots_[to] = slot;
            }
            at = static_cast<std::size_t>(hash) & mask;
            while (knownSlots_[at].index != 0) at = (at + 1) & mask;
        }
        knownSlots_[at] = {static_cast<std::uint32_t>(known_.size()), check};
        return known_.back().events;
    }

    // A first read of the file finds the hashes that more than one line has, so that the export
    // counts the lines of those alone. Every hash goes into a filter, a word of bits chosen by
    // the hash and four bits set in it; a hash whose four bits were all set already may have
    // met a twin, and is kept. A hash not kept belongs to one line. The filter has a byte for
    // every 32 bytes of the file: with lines of 44 bytes, 0.4 per cent of the hashes are kept for
    // nothing, with lines of 20 bytes 3 per cent.
    void findLinesWithTwins() {
        std::vector<std::uint64_t> filter(std::clamp<std::uint64_t>(fileBytes_ / 256, 1024, UINT32_MAX));
        const RecordState& record = reader_.record;
        // Each line's word is fetched while the next line is read, and looked at then.
        std::uint64_t* word = nullptr;
        std::uint64_t bits = 0;
        std::uint64_t hash = 0;
        const auto lookAtWord = [&] {
            if (!word) return;
            if ((*word & bits) == bits) keepTwins(hash);
            *word |= bits;
        };
        try {
            while (reader_.next()) {
                const std::uint64_t next = lineHash(record.recordLine);
                const std::uint64_t mixed = (next ^ next >> 31) * 0xBF58476D1CE4E5B9u;
                std::uint64_t* const nextWord = &filter[static_cast<std::size_t>(((mixed >> 32) * filter.size()) >> 32)];
                __builtin_prefetch(nextWord, 1);
                lookAtWord();
                word = nextWord;
                hash = next;
                bits = std::uint64_t{1} << (mixed & 63) | std::uint64_t{1} << (mixed >> 6 & 63) |
                       std::uint64_t{1} << (mixed >> 12 & 63) | std::uint64_t{1} << (mixed >> 18 & 63);
            }
        } catch (const RunError&) {
            // The export meets the line the reader refuses again, after the events before it.
        }
        lookAtWord();
        reader_.restart();
    }

    // The hashes kept, in a table of open addressing, each with the place its next line takes
    // (0 for an empty slot).
    void keepTwins(std::uint64_t hash) {
        if (twinsOf(hash)) return;
        if (2 * (used_ + 1) > twins_.size()) {
            std::vector<Twins> old(std::max<std::size_t>(1024, 2 * twins_.size()));
            old.swap(twins_);
            for (const Twins& slot : old)
                if (slot.count != 0) *freeSlot(slot.hash) = slot;
        }
        *freeSlot(hash) = Twins{hash, 1};
        ++used_;
    }

    Twins* twinsOf(std::uint64_t hash) {
        if (twins_.empty()) return nullptr;
        const std::size_t mask = twins_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            Twins& slot = twins_[i];
            if (slot.count == 0) return nullptr;
            if (slot.hash == hash) return &slot;
        }
    }

    Twins* freeSlot(std::uint64_t hash) {
        const std::size_t mask = twins_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask)
            if (twins_[i].count == 0) return &twins_[i];
    }

    // The first day from 1901-01-01 on that the record is due, as yyyymmdd, or empty.
    std::string firstDay(const RecordFields& record) {
        std::size_t first = firstDays_.size();
        firstDays_.dueDays(record, [&first](DueWindow::Days days, std::string_view, int) {
            first = std::min<std::size_t>(first, days.front());
        });
        return first < firstDays_.size() ? icsDate(firstDays_.day(first).todayText) : std::string();
    }

    std::vector<Piece> piecesOf(const RecordFields& record, std::string& leftOut) {
        const char kind = record.kind.front();  // one of the six: recordProblem said so
        if (kind == 'O') {
            const std::int64_t length = dayNumber(record.when) - dayNumber(record.from) + 1;
            return {Piece{icsDate(record.from), length, {}, false, {}}};
        }
        if (kind == 'Y') return yearlyPieces(record, leftOut);
        const std::string start = firstDay(record);
        if (start.empty()) {
            leftOut = "it is never due";
            return {};
        }
        std::string rule;
        switch (kind) {
        case 'D': rule = "FREQ=DAILY"; break;
        case 'W': rule = "FREQ=WEEKLY;UNTIL=21000228"; break;
        case 'F': rule = "FREQ=WEEKLY;INTERVAL=2;UNTIL=21000228"; break;
        default: rule = "FREQ=MONTHLY;BYMONTHDAY=" + std::to_string(std::stoi(std::string(record.when))); break;
        }
        return {Piece{start, 1, rule, false, {}}};
    }

    std::vector<Piece> yearlyPieces(const RecordFields& record, std::string& leftOut) {
        std::array<char, 366> leap{}, common{};
        leapYear_.dueDays(record, [&leap](DueWindow::Days days, std::string_view, int) {
            for (const std::uint32_t day : days) leap[day] = 1;
        });
        commonYear_.dueDays(record, [&common](DueWindow::Days days, std::string_view, int) {
            for (const std::uint32_t day : days) common[day] = 1;
        });
        // A year without 29 February has the leap year's days less that one.
        for (std::size_t day = 0; day < commonYear_.size(); ++day) {
            if (common[day] != leap[day < leapFebruary29 ? day : day + 1]) {
                leftOut = "its days in a year without 29 February are not those of a leap year less that day";
                return {};
            }
        }
        // The days from 1 March to 28 February of the next year, in order: no stretch of them
        // holds 29 February, so each lasts as long in every year.
        const std::vector<int>& order = yearOrder_;
        std::vector<Piece> pieces;
        for (std::size_t at = 0; at < order.size();) {
            if (!leap[static_cast<std::size_t>(order[at])]) {
                ++at;
                continue;
            }
            std::size_t end = at;
            while (end < order.size() && leap[static_cast<std::size_t>(order[end])]) ++end;
            const int first = order[at];
            // A stretch from March to December that runs on into January starts in 1900, so
            // that 1901 begins inside it.
            const bool intoJanuary = first >= leapMarch1 && order[end - 1] < leapFebruary29;
            const std::string monthDay = leapYear_.day(static_cast<std::size_t>(first)).todayText.substr(5);
            const std::string year = first >= leapMarch1 && intoJanuary ? "1900" : "1901";
            pieces.push_back(
                Piece{icsDate(year + "-" + monthDay), static_cast<std::int64_t>(end - at), "FREQ=YEARLY", false, {}});
            at = end;
        }
        if (leap[leapFebruary29])
            pieces.push_back(Piece{"19040229", 1, "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", false, {}});
        if (pieces.empty()) leftOut = "it is never due";
        return pieces;
    }

    ViewReader& reader_;
    const GlyphText& glyphs_;
    const GlyphText utf8_;  // the calendar's texts are UTF-8 whatever the locale
    ViewOutput& out_;
    const std::function<void(std::string_view)>& errors_;
    DueWindow firstDays_, leapYear_, commonYear_;
    // The days of a leap year from 1 March to 28 February: no stretch of them holds 29 February.
    std::vector<int> yearOrder_;
    std::string stampLine_;  // "DTSTAMP:...\r\n"
    std::uint64_t fileBytes_ = 0;
    struct Known {
        std::string key;
        Events events;
    };
    // Kept in a deque, so that what eventsOf returned stays where it is as more are kept.
    std::deque<Known> known_;
    struct KnownSlot {
        std::uint32_t index = 0;  // into known_, plus one; 0 for an empty slot
        std::uint32_t check = 0;  // the key's hash's high half
    };
    std::vector<KnownSlot> knownSlots_ = std::vector<KnownSlot>(1024);
    std::string key_;
    Events scratchEvents_;
    std::string id_;
    static constexpr std::string_view summaryName = "SUMMARY:";
    std::string summary_{summaryName};  // from its name on
    std::string summaryLine_;  // folded
    // What each code becomes in a TEXT value where it does not stand for itself.
    std::array<std::string, 256> escaped_;
    std::vector<Twins> twins_;
    std::size_t used_ = 0;
};

}  // namespace

void exportCalendar(ViewReader& reader, std::string_view fileName, const GlyphText& glyphs, ViewOutput& out,
                    const std::function<void(std::string_view)>& errors) {
    CalendarWriter(reader, fileName, glyphs, out, errors).write();
}

}  // namespace agendum
