#include "app/ics_export.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/due_rule.h"
#include "app/file_check.h"

namespace agendum {

namespace {

constexpr std::size_t foldOctets = 75;
// 1904 holds 29 February, 1903 does not; both have their weekdays right.
constexpr std::string_view leapYearStart = "01-01-1904";
constexpr std::string_view commonYearStart = "01-01-1903";
constexpr std::string_view firstDayStart = "01-01-1901";
constexpr int leapFebruary29 = 59;  // the day's index in a leap year, 1 January being 0
constexpr int leapMarch1 = 60;

// 64-bit FNV-1a: the same line gives the same UID on every run and machine.
std::uint64_t lineHash(std::string_view line) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : line) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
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

// TEXT value escaping: backslash, semicolon and comma.
std::string escapedText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == ';' || c == ',') out += '\\';
        out += c;
    }
    return out;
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
        const std::unique_ptr<SystemFile> file =
            reader.system.openSystemFile(reader.system.resolveName(fileName), FileAccess::Read);
        const std::time_t modified = static_cast<std::time_t>(file->modifiedSeconds());
        std::tm utc{};
        ::gmtime_r(&modified, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
        stamp_ = stamp;
    }

    void write() {
        line("BEGIN:VCALENDAR");
        line("VERSION:2.0");
        line("PRODID:-//AGENDUM//AGENDUM 2.1//EN");
        line("CALSCALE:GREGORIAN");
        const RecordState& record = reader_.record;
        while (reader_.next()) {
            const std::optional<RecordProblem> problem = recordProblem(record.fields, record.recordLine);
            if (problem && !problem->daysAsWritten) {
                leaveOut(problem->words);
                continue;
            }
            std::vector<Piece> pieces = piecesOf(record.fields);
            if (pieces.empty()) continue;  // said by piecesOf
            const std::uint64_t hash = lineHash(record.recordLine);
            const std::uint32_t place = ++seen_[hash];
            char id[40];
            std::snprintf(id, sizeof id, "%016llx-%u", static_cast<unsigned long long>(hash), place);
            const std::string summary = "SUMMARY:" + escapedText(utf8_(record.fields.message));
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                const Piece& piece = pieces[k];
                line("BEGIN:VEVENT");
                line("UID:" + std::string(id) + "-" + std::to_string(k + 1) + "@agendum");
                line("DTSTAMP:" + stamp_);
                line("DTSTART;VALUE=DATE:" + piece.start);
                if (piece.endDate) {
                    line("DTEND;VALUE=DATE:" + piece.end);
                } else {
                    line("DURATION:P" + std::to_string(piece.days) + "D");
                }
                if (!piece.rule.empty()) line("RRULE:" + piece.rule);
                line(summary);
                line("TRANSP:TRANSPARENT");
                line("END:VEVENT");
            }
            out_.maybeFlush();
        }
        line("END:VCALENDAR");
    }

private:
    void line(std::string_view text) { appendLine(out_.text(), text); }

    void leaveOut(std::string_view words) {
        std::string note = "agendum: ";
        glyphs_.append(note, reader_.files.describeLastLine(1));
        note += ": left out of the calendar: ";
        glyphs_.append(note, words);
        note += '\n';
        errors_(note);
    }

    // The first day from 1901-01-01 on that the record is due, as yyyymmdd, or empty.
    std::string firstDay(const RecordFields& record) {
        std::size_t first = firstDays_.size();
        firstDays_.dueDays(record, [&first](std::size_t day, std::string_view) { first = std::min(first, day); });
        return first < firstDays_.size() ? icsDate(firstDays_.day(first).todayText) : std::string();
    }

    std::vector<Piece> piecesOf(const RecordFields& record) {
        const char kind = record.kind.front();  // one of the six: recordProblem said so
        if (kind == 'O') {
            const std::int64_t length = dayNumber(record.when) - dayNumber(record.from) + 1;
            return {Piece{icsDate(record.from), length, {}, false, {}}};
        }
        if (kind == 'Y') return yearlyPieces(record);
        const std::string start = firstDay(record);
        if (start.empty()) {
            leaveOut("it is never due");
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

    std::vector<Piece> yearlyPieces(const RecordFields& record) {
        std::vector<char> leap(leapYear_.size(), 0), common(commonYear_.size(), 0);
        leapYear_.dueDays(record, [&leap](std::size_t day, std::string_view) { leap[day] = 1; });
        commonYear_.dueDays(record, [&common](std::size_t day, std::string_view) { common[day] = 1; });
        // A year without 29 February has the leap year's days less that one.
        for (std::size_t day = 0; day < common.size(); ++day) {
            if (common[day] != leap[day < leapFebruary29 ? day : day + 1]) {
                leaveOut("its days in a year without 29 February are not those of a leap year less that day");
                return {};
            }
        }
        // The days from 1 March to 28 February of the next year, in order: no stretch of them
        // holds 29 February, so each lasts as long in every year.
        std::vector<int> order;
        for (int day = leapMarch1; day < static_cast<int>(leap.size()); ++day) order.push_back(day);
        for (int day = 0; day < leapFebruary29; ++day) order.push_back(day);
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
        if (pieces.empty()) leaveOut("it is never due");
        return pieces;
    }

    ViewReader& reader_;
    const GlyphText& glyphs_;
    const GlyphText utf8_;  // the calendar's texts are UTF-8 whatever the locale
    ViewOutput& out_;
    const std::function<void(std::string_view)>& errors_;
    DueWindow firstDays_, leapYear_, commonYear_;
    std::string stamp_;
    std::unordered_map<std::uint64_t, std::uint32_t> seen_;  // lines met so far, by hash
};

}  // namespace

void exportCalendar(ViewReader& reader, std::string_view fileName, const GlyphText& glyphs, ViewOutput& out,
                    const std::function<void(std::string_view)>& errors) {
    CalendarWriter(reader, fileName, glyphs, out, errors).write();
}

}  // namespace agendum
