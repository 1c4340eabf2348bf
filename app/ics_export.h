#pragma once
#include <functional>
#include <string_view>

#include "app/views.h"

namespace agendum {

// The open reminder file as an iCalendar (RFC 5545) calendar of all-day events: CR LF lines
// folded at 75 octets, messages in UTF-8 and escaped. A calendar program that expands it shows
// each record on the days the daily pass shows it:
// - once: one event from the from-date through the until-date;
// - daily, monthly (BYMONTHDAY, so a month without the day has none), weekly and fortnightly
//   (every week, every second week): one recurring event from its first day on or after
//   1901-01-01; the weekly and fortnightly ones until 2100-02-28, after which the program's
//   weekdays no longer follow the calendar;
// - yearly: its days cut into stretches that never hold 29 February, each an event of a fixed
//   length every year, and 29 February, when the range holds it, an event of its own in the
//   years that have one. The stretches come from the due rule on the days of 1904 and 1903.
// Each event's UID comes from the record's line, its place among identical lines and its piece,
// the DTSTAMP from the file's modification time, so the same file gives the same bytes. A record
// whose days do not follow from texts the add dialogue writes is left out, named in one line to
// errors.
void exportCalendar(ViewReader& reader, std::string_view fileName, const GlyphText& glyphs, ViewOutput& out,
                    const std::function<void(std::string_view)>& errors);

}  // namespace agendum
