// Both date checks on arbitrary entries: empty, or a date of the exact shape whose fields read
// back as the month, day and year that were checked, and a real day of that month.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "entry/date_checks.h"
#include "fuzz/fuzz_check.h"
#include "platform/text.h"

using namespace agendum;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Two digits, a number read as plain decimal.
int twoDigits(std::string_view text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

int monthLength(int month, int year) {
    constexpr int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && year != 0 && year % 4 != 0) return 28;
    return lengths[month - 1];
}

// mm-dd for a month and day in range; year 0 when no year was given (29 February then stands).
void checkMonthDayText(std::string_view text, double month, double day, int year) {
    fuzzCheck(text.size() == 5 && isDigit(text[0]) && isDigit(text[1]) && text[2] == '-' && isDigit(text[3]) &&
                  isDigit(text[4]),
              "a month-day is mm-dd");
    const int mm = twoDigits(text.substr(0, 2));
    const int dd = twoDigits(text.substr(3, 2));
    fuzzCheck(mm == month && dd == day, "mm-dd reads back as the month and day checked");
    fuzzCheck(mm >= 1 && mm <= 12 && dd >= 1 && dd <= monthLength(mm, year), "the date is a real day");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string entry(reinterpret_cast<const char*>(data), size);
    // The checks read numbers from at most ten characters, too few to overflow: nothing may throw.
    const MonthDayCheck monthDay = checkMonthDay(entry);
    if (!monthDay.text.empty()) {
        checkMonthDayText(monthDay.text, monthDay.month, monthDay.day, 0);
        const int month = twoDigits(monthDay.text);
        fuzzCheck(monthDay.monthName == std::string_view(monthNames).substr((month - 1) * 3, 3),
                  "the month name is the month's");
    }

    const FullDateCheck full = checkFullDate(entry);
    if (!full.text.empty()) {
        const std::string_view text = full.text;
        fuzzCheck(text.size() == 10 && text[4] == '-', "a full date is yyyy-mm-dd");
        for (const char c : text.substr(0, 4)) fuzzCheck(isDigit(c), "the year is four digits");
        const int year = std::stoi(std::string(text.substr(0, 4)));
        fuzzCheck(text.substr(0, 4) == std::string_view(entry).substr(0, 4), "the year is the year typed");
        fuzzCheck(year >= 1901 && year <= 2099, "the year is in range");
        checkMonthDayText(text.substr(5), full.monthDay.month, full.monthDay.day, year);
        fuzzCheck(full.monthDay.text == text.substr(5), "the month-day is the inner check's");
    }
    return 0;
}
