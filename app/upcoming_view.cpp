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
        std::string_view when = current.when;
        if (!rule.due(current, when)) continue;
        appendDueLine(out.text(), head, when, current.message, glyphs);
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
    // it is shown with, and each day lists, in the file's order, the lines it shows. Memory grows
    // with the records due in the window (their lines) and the lines to print (4 bytes each),
    // nothing with the records never due.
    DueWindow window(todayDateText, days);
    struct Shown {
        std::uint64_t at;  // in texts
        std::uint64_t size;
    };
    std::string texts;
    std::vector<Shown> shown;
    std::vector<std::vector<std::uint32_t>> dayLines(window.size());
    const RecordFields& current = reader.record.fields;
    std::string line;
    while (reader.next()) {
        const std::size_t firstOfRecord = shown.size();
        window.dueDays(current, [&](DueWindow::Days due, std::string_view when) {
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
            for (const std::uint32_t day : due) dayLines[day].push_back(static_cast<std::uint32_t>(item));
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
    for (std::size_t day = 0; day < window.size(); ++day) {
        char head[headSize];
        std::memcpy(head, dayHead(window.day(day)).data(), headSize);
        const std::vector<std::uint32_t>& lines = dayLines[day];
        // A day's lines lie far apart among the kept ones: each is fetched a few lines ahead.
        constexpr std::size_t ahead = 8;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i + 2 * ahead < lines.size()) __builtin_prefetch(&shown[lines[i + 2 * ahead]]);
            if (i + ahead < lines.size()) __builtin_prefetch(all + shown[lines[i + ahead]].at);
            const Shown& item = shown[lines[i]];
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
        std::vector<std::uint32_t>().swap(dayLines[day]);
    }
    handOn();
}

}  // namespace agendum
