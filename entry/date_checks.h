#pragma once
#include <string>
#include <string_view>

namespace agendum {

inline constexpr std::string_view monthTexts = "010203040506070809101112";
inline constexpr std::string_view monthNames = "JanFebMarAprMayJunJulAugSepOctNovDec";
inline constexpr std::string_view daysInMonth = "312931303130313130313031";
inline constexpr std::string_view dayTexts =
    "01020304050607080910111213141516171819202122232425262728293031";

// text is mm-dd, or empty when the entry is not a month-day; month, day and monthName as read.
struct MonthDayCheck {
    std::string text;
    double month = 0;
    double day = 0;
    std::string monthName;
};
MonthDayCheck checkMonthDay(std::string_view entry);

// text is yyyy-mm-dd or empty; monthDay is what the inner checkMonthDay left.
struct FullDateCheck {
    std::string text;
    MonthDayCheck monthDay;
};
FullDateCheck checkFullDate(std::string_view entry);

}  // namespace agendum
