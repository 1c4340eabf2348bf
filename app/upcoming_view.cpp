#include "app/upcoming_view.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/due_rule.h"
#include "platform/run_error.h"

namespace agendum {

namespace {

constexpr std::size_t dueWhenWidth = 12;  // the message starts at column 13

// "1990-06-15 Fri  ": what starts each line of a day.
constexpr std::size_t headSize = 16;
std::string dayHead(const DayContext& day) { return day.todayText + " " + day.weekdayName + "  "; }

void appendDueLine(std::string& out, std::string_view head, std::string_view when, std::string_view message,
                   const GlyphText& glyphs) {
    out += head;
    glyphs.append(out, when);
    out.append(when.size() < dueWhenWidth ? dueWhenWidth - when.size() : when.size() > dueWhenWidth ? 1 : 0, ' ');
    glyphs.append(out, message);
    out += '\n';
}

// One day: the daily pass's own order and rule, each line printed as it is found.
void showToday(ViewReader& reader, const DayContext& today, const GlyphText& glyphs, ViewOutput& out) {
    DueRule rule(today);
    const std::string head = dayHead(today);
    const RecordFields& current = reader.record.fields;
    while (reader.next()) {
        if (!rule.due(current)) continue;
        appendDueLine(out.text(), head, rule.shownWhen(current), current.message, glyphs);
        out.maybeFlush();
    }
}

}  // namespace

void showUpcoming(ViewReader& reader, std::string_view todayDateText, int days, const GlyphText& glyphs,
                  ViewOutput& out) {
    if (days == 1) {
        showToday(reader, computeDayContext(todayDateText), glyphs, out);
        return;
    }
    // Several days: one read of the file. Each record's due days are found for the whole window
    // at once; its line as shown after the day (when, blanks, message) is kept once for each when
    // it is shown with. A line due on a set of days that many records share (a weekday's, a day
    // of the month's) is listed once for the set, any other once for each of its days; a day
    // then shows, in the file's order, the lines of its own list and of its sets' lists. Memory
    // grows with the records due in the window, not with those never due.
    DueWindow window(todayDateText, days);
    struct Shown {
        std::uint64_t at;  // in texts
        std::uint64_t size;
    };
    std::string texts;
    std::vector<Shown> shown;
    using Lines = std::vector<std::uint32_t>;  // indices into shown, ascending
    std::vector<Lines> dayLines(window.size());
    std::vector<Lines> setLines(static_cast<std::size_t>(window.setCount()));
    const RecordFields& current = reader.record.fields;
    std::string line;
    while (reader.next()) {
        const std::size_t firstOfRecord = shown.size();
        window.dueDays(current, [&](DueWindow::Days due, std::string_view when, int set) {
            line.clear();
            appendDueLine(line, {}, when, current.message, glyphs);
            std::size_t item = firstOfRecord;
            while (item < shown.size() && std::string_view(texts).substr(shown[item].at, shown[item].size) != line)
                ++item;
            if (item == shown.size()) {
                if (item >= UINT32_MAX)
                    fail(ErrorNumber::OutOfMemory, "the days ahead hold more lines than the program can keep");
                shown.push_back({texts.size(), line.size()});
                texts += line;
            }
            const auto index = static_cast<std::uint32_t>(item);
            if (set >= 0) {
                setLines[static_cast<std::size_t>(set)].push_back(index);
            } else {
                for (const std::uint32_t day : due) dayLines[day].push_back(index);
            }
        });
    }
    // Lines are put together in a block of their own and handed on whole; a line of up to
    // shortLine bytes is copied as that many, which the slack behind both allows.
    constexpr std::size_t shortLine = 64;
    constexpr std::size_t blockSize = 1 << 16;
    texts.append(shortLine, ' ');
    const char* const all = texts.data();
    const auto block = std::make_unique<char[]>(blockSize + headSize + shortLine);
    std::size_t used = 0;
    const auto handOn = [&] {
        out.text().append(block.get(), used);
        out.maybeFlush();
        used = 0;
    };
    struct Source {
        const std::uint32_t* next;
        const std::uint32_t* end;
    };
    std::vector<Source> sources;
    for (std::size_t day = 0; day < window.size(); ++day) {
        char head[headSize];
        std::memcpy(head, dayHead(window.day(day)).data(), headSize);
        sources.clear();
        const auto addSource = [&sources](const Lines& lines) {
            if (!lines.empty()) sources.push_back({lines.data(), lines.data() + lines.size()});
        };
        addSource(dayLines[day]);
        for (const int set : window.setsOn(day)) addSource(setLines[static_cast<std::size_t>(set)]);
        // The lists merged by their indices, which are the file's order.
        constexpr std::ptrdiff_t ahead = 16;
        while (!sources.empty()) {
            std::size_t from = 0;
            for (std::size_t k = 1; k < sources.size(); ++k)
                if (*sources[k].next < *sources[from].next) from = k;
            Source& source = sources[from];
            // A day's lines lie far apart among the kept ones: each is fetched some lines ahead, both
            // cache lines that its short copy may touch.
            if (source.end - source.next > 2 * ahead) __builtin_prefetch(&shown[source.next[2 * ahead]]);
            if (source.end - source.next > ahead) {
                const char* const text = all + shown[source.next[ahead]].at;
                __builtin_prefetch(text);
                __builtin_prefetch(text + shortLine - 1);
            }
            const Shown& item = shown[*source.next];
            if (++source.next == source.end) sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(from));
            if (used + headSize + item.size > blockSize) handOn();
            char* const to = block.get() + used;
            std::memcpy(to, head, headSize);
            if (item.size <= shortLine) {
                std::memcpy(to + headSize, all + item.at, shortLine);
            } else if (used == 0) {
                // Longer than a block: straight on.
                out.text().append(head, headSize);
                out.text().append(all + item.at, item.size);
                out.maybeFlush();
                continue;
            } else {
                std::memcpy(to + headSize, all + item.at, item.size);
            }
            used += headSize + item.size;
        }
        Lines().swap(dayLines[day]);
    }
    handOn();
}

}  // namespace agendum
