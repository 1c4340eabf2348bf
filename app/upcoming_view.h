#pragma once
#include <string_view>

#include "app/views.h"

namespace agendum {

// The reminders due on each of days days from today (todayDateText, mm-dd-yyyy) on, one line
// each: the day (yyyy-mm-dd), its weekday name, two blanks, then the due line as the start-up
// screen shows it that day, except that a when of more than 12 characters is followed by one
// blank. Days in order, within a day the file's order.
void showUpcoming(ViewReader& reader, std::string_view todayDateText, int days, const GlyphText& glyphs,
                  ViewOutput& out);

}  // namespace agendum
