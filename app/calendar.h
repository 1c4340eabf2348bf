#pragma once
#include <string>
#include <string_view>

namespace agendum {

// Today's values, from one reading of the date text; never recomputed.
struct DayContext {
    float year = 0;
    float month = 0;
    float day = 0;
    std::string thisYearPrefix;
    std::string nextYearPrefix;
    std::string lastYearPrefix;
    std::string dayOfMonthText;
    std::string todayText;
    float dayCount = 0;
    std::string weekdayName;
    std::string currentDateLine;
    float dayInFortnight = 0;
    std::string fortnightHalf;
};

// dateText is mm-dd-yyyy.
DayContext computeDayContext(std::string_view dateText);

// The date text (mm-dd-yyyy) of the day that lies days after the day of dateText (mm-dd-yyyy),
// by the calendar the system clock keeps (1900 and 2100 have no February 29); empty for a text
// that is no date, or a day before the year 0 or after 9999.
std::string dateTextAfter(std::string_view dateText, int days);

}  // namespace agendum
