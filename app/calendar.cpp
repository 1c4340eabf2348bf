#include "app/calendar.h"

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

}  // namespace agendum
