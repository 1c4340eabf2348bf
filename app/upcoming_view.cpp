#include "app/upcoming_view.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/due_rule.h"
#include "platform/run_error.h"

namespace agendum {

namespace {

constexpr std::size_t dueWhenWidth = 12;  // the message starts at column 13

// "1990-06-15 Fri  ": what starts each line of a day.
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
    // at once; the record's texts are kept (once for each when it is shown with) and each day
    // lists, in the file's order, what it shows. Memory grows with the records due in the
    // window and the lines to print, nothing with the records never due.
    DueWindow window(todayDateText, days);
    struct Shown {
        std::uint64_t at;  // in texts: the when shown, then the message
        std::uint32_t whenSize;
        std::uint32_t messageSize;
    };
    std::string texts;
    std::vector<Shown> shown;
    std::vector<std::vector<std::uint32_t>> dayLines(window.size());
    const RecordFields& current = reader.record.fields;
    while (reader.next()) {
        std::size_t firstOfRecord = shown.size();
        window.dueDays(current, [&](std::size_t day, std::string_view when) {
            bool known = false;
            for (std::size_t i = firstOfRecord; i < shown.size() && !known; ++i) {
                if (std::string_view(texts).substr(shown[i].at, shown[i].whenSize) == when) {
                    dayLines[day].push_back(static_cast<std::uint32_t>(i));
                    known = true;
                }
            }
            if (known) return;
            if (shown.size() >= UINT32_MAX || current.message.size() >= UINT32_MAX || when.size() >= UINT32_MAX)
                fail(ErrorNumber::OutOfMemory, "the days ahead hold more lines than the program can keep");
            dayLines[day].push_back(static_cast<std::uint32_t>(shown.size()));
            shown.push_back({texts.size(), static_cast<std::uint32_t>(when.size()),
                             static_cast<std::uint32_t>(current.message.size())});
            texts += when;
            texts += current.message;
        });
    }
    const std::string_view all = texts;
    for (std::size_t day = 0; day < window.size(); ++day) {
        const std::string head = dayHead(window.day(day));
        for (const std::uint32_t line : dayLines[day]) {
            const Shown& item = shown[line];
            appendDueLine(out.text(), head, all.substr(item.at, item.whenSize),
                          all.substr(item.at + item.whenSize, item.messageSize), glyphs);
            out.maybeFlush();
        }
        std::vector<std::uint32_t>().swap(dayLines[day]);
    }
}

}  // namespace agendum
