#include "entry/date_checks.h"

#include "platform/text.h"

namespace agendum {

namespace {

// Item k of a lookup text of fixed-width items, k counted from 1.
std::string itemOf(std::string_view lookup, double k, int width) {
    return midPart(lookup, width * k - (width - 1), width);
}

// A month or day with a fraction would pick its text from between two items, giving a date
// that is not the one typed; such parts are refused.
bool isWhole(double value) { return value == floorOf(value); }

bool isFourDigits(std::string_view text) {
    if (text.size() != 4) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

MonthDayCheck checkMonthDay(std::string_view entry) {
    MonthDayCheck check;
    const int length = textLength(entry);
    if (length < 3 || length > 5) return check;
    const int dash = findText(entry, "-");
    if (dash == 0) return check;

    check.month = numericValue(leftPart(entry, dash - 1));
    if (check.month < 1 || check.month > 12 || !isWhole(check.month)) return check;
    const std::string monthText = itemOf(monthTexts, check.month, 2);
    check.monthName = itemOf(monthNames, check.month, 3);

    // Everything after the first dash, further dashes included.
    check.day = numericValue(rightPart(entry, length - dash));
    const double monthLength = numericValue(itemOf(daysInMonth, check.month, 2));
    if (check.day < 1 || check.day > monthLength || !isWhole(check.day)) return check;

    check.text = monthText + "-" + itemOf(dayTexts, check.day, 2);
    return check;
}

FullDateCheck checkFullDate(std::string_view entry) {
    FullDateCheck check;
    const int length = textLength(entry);
    if (length < 8 || length > 10) return check;
    if (findText(entry, "-") != 5) return check;

    // Only four digits: a year such as 2e03 reads as a number in range but would be stored as typed,
    // so a stored year always is the year typed.
    const std::string yearText = leftPart(entry, 4);
    if (!isFourDigits(yearText)) return check;
    const double year = numericValue(yearText);
    if (year < 1901 || year > 2099) return check;

    check.monthDay = checkMonthDay(rightPart(entry, length - 5));
    if (check.monthDay.text.empty()) return check;
    // Every fourth year is a leap year, which holds from 1901 to 2099.
    if (check.monthDay.day == 29 && check.monthDay.month == 2 && roundToInt(year) % 4 != 0) return check;

    check.text = yearText + "-" + check.monthDay.text;
    return check;
}

}  // namespace agendum
