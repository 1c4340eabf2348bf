#include "app/calendar.h"

#include <chrono>
#include <cstdio>

#include "platform/text.h"

namespace agendum {

namespace {

constexpr std::string_view weekdayList = "FriSatSunMonTueWedThu";
// Two digits a month: the days that the months before it have beyond 28 each.
constexpr std::string_view monthOffsets = "000303060811131619212426";

std::string yearPrefix(double year) { return rightPart(numberText(year), 4) + "-"; }

}  // namespace

DayContext computeDayContext(std::string_view dateText) {
    DayContext today;
    today.thisYearPrefix = rightPart(dateText, 4) + "-";
    const double prefixYear = numericValue(today.thisYearPrefix);
    today.nextYearPrefix = yearPrefix(prefixYear + 1);
    today.lastYearPrefix = yearPrefix(prefixYear - 1);
    today.dayOfMonthText = midPart(dateText, 4, 2);
    today.todayText = today.thisYearPrefix + leftPart(dateText, 5);

    today.year = toSingle(numericValue(rightPart(dateText, 4)));
    today.month = toSingle(numericValue(leftPart(dateText, 2)));
    today.day = toSingle(numericValue(midPart(dateText, 4, 2)));

    const double month = today.month;
    const double year = today.year;
    const double offset = numericValue(midPart(monthOffsets, 2 * month - 1, 2));
    // Every year divisible by 4 is a leap year, which holds from 1901 to 2099.
    const double leapDay = (month > 2 && (roundToInt(year) & 3) == 0) ? 1 : 0;
    today.dayCount = toSingle(365 * year + floorOf((year - 1) / 4) + (28 * month - 28) + (offset + leapDay) +
                              today.day);

    const double dayCount = today.dayCount;
    const double r7 = dayCount - floorOf(dayCount / 7) * 7;
    today.weekdayName = midPart(weekdayList, r7 * 3 + 1, 3);
    today.currentDateLine = "Current date is " + today.weekdayName + " " + today.todayText;

    today.dayInFortnight = toSingle(dayCount - floorOf(dayCount / 14) * 14);
    // Day 0, a Friday, opens the first half and day 7, the other Friday, opens the second:
    // each half runs Friday to Thursday, like the weekday list.
    today.fortnightHalf = today.dayInFortnight < 7 ? "1st." : "2nd.";
    return today;
}

std::string dateTextAfter(std::string_view dateText, int days) {
    using namespace std::chrono;
    int month = 0, day = 0, year = 0;
    char rest = 0;
    const std::string text(dateText);
    if (std::sscanf(text.c_str(), "%2d-%2d-%4d%c", &month, &day, &year, &rest) != 3) return {};
    const year_month_day start{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                               std::chrono::day(static_cast<unsigned>(day))};
    if (!start.ok()) return {};
    const year_month_day after{sys_days(start) + std::chrono::days(days)};
    const int afterYear = static_cast<int>(after.year());
    if (afterYear < 0 || afterYear > 9999) return {};
    char out[16];
    std::snprintf(out, sizeof out, "%02u-%02u-%04d", static_cast<unsigned>(after.month()),
                  static_cast<unsigned>(after.day()), afterYear);
    return out;
}

}  // namespace agendum
