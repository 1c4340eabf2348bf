/*
 * Checks computeDayContext from two sides: dates worked out by hand, and a walk through nearly two
 * centuries of days against std::chrono. The hand-worked cases spell out each day count as its
 * summands, so a wrong term can be traced. The walk carries the previous day's count and half from
 * step to step, since consecutive numbering and unbroken halves show only across days. textOf
 * supplies both the input text of that walk and the year-first text expected back.
 */
#include "app/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>

namespace agendum {
namespace {

// A calendar day as text: "%02u-%02u-%04d" gives the system's mm-dd-yyyy, "%04d-%02u-%02u" yyyy-mm-dd.
std::string textOf(std::chrono::year_month_day date, bool yearFirst) {
    const auto year = static_cast<int>(date.year());
    const auto month = static_cast<unsigned>(date.month());
    const auto day = static_cast<unsigned>(date.day());
    // Wide enough for any values: 11 characters for an int, 10 for each unsigned, two hyphens and
    // the closing zero make 34.
    char text[40];
    if (yearFirst) std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, month, day);
    else std::snprintf(text, sizeof text, "%02u-%02u-%04d", month, day, year);
    return text;
}

// The first case traced on: 726871 leaves 5 when divided by 7, and the three letters from position
// 5 x 3 + 1 = 16 of the weekday list are Wed. Divided by 14 it leaves 5 as well, which is below 7
// and so in the first half.
TEST(Calendar, WorkedExamples) {
    struct Case {
        const char* dateText; const char* todayText; float dayCount; const char* weekdayName;
        float dayInFortnight; const char* fortnightHalf;
    } cases[] = {
        // dayCount = 365 x year + floor((year - 1) / 4) + (28 x month - 28) + O + L + day
        {"01-24-1990", "1990-01-24", 726350 + 497 + 0 + 0 + 0 + 24, "Wed", 5, "1st."},
        {"03-01-1992", "1992-03-01", 727080 + 497 + 56 + 3 + 1 + 1, "Sun", 2, "1st."},
        {"12-31-2000", "2000-12-31", 730000 + 499 + 308 + 26 + 1 + 31, "Sun", 9, "2nd."},
        {"01-04-1991", "1991-01-04", 726715 + 497 + 0 + 0 + 0 + 4, "Fri", 0, "1st."},    // this Friday opens
        {"01-11-1991", "1991-01-11", 726715 + 497 + 0 + 0 + 0 + 11, "Fri", 7, "2nd."},   // and this one closes
        {"01-01-1990", "1990-01-01", 726350 + 497 + 0 + 0 + 0 + 1, "Mon", 726848 - 51917 * 14, "2nd."},
        {"02-29-1992", "1992-02-29", 727080 + 497 + 28 + 3 + 0 + 29, "Sat", 727637 - 51974 * 14, "1st."},
        {"02-29-2000", "2000-02-29", 730000 + 499 + 28 + 3 + 0 + 29, "Tue", 730559 - 52182 * 14, "2nd."},
        {"03-01-2000", "2000-03-01", 730000 + 499 + 56 + 3 + 1 + 1, "Wed", 730560 - 52182 * 14, "2nd."},
    };
    for (const Case& c : cases) {
        const DayContext today = computeDayContext(c.dateText);
        EXPECT_EQ(today.todayText, c.todayText) << c.dateText;
        // Floats can be compared exactly here: these whole numbers lie far below 2^24, up to which
        // a float holds every integer.
        EXPECT_EQ(today.dayCount, c.dayCount) << c.dateText;
        EXPECT_EQ(today.weekdayName, c.weekdayName) << c.dateText;
        EXPECT_EQ(today.dayInFortnight, c.dayInFortnight) << c.dateText;
        EXPECT_EQ(today.fortnightHalf, c.fortnightHalf) << c.dateText;
    }
}

TEST(Calendar, TextsOfTheDay) {
    const DayContext today = computeDayContext("01-24-1990");
    EXPECT_EQ(today.thisYearPrefix, "1990-");
    EXPECT_EQ(today.nextYearPrefix, "1991-");
    EXPECT_EQ(today.lastYearPrefix, "1989-");
    EXPECT_EQ(today.dayOfMonthText, "24");
    EXPECT_EQ(today.currentDateLine, "Current date is Wed 1990-01-24");
    EXPECT_EQ(std::tuple(today.year, today.month, today.day), std::tuple(1990.0f, 1.0f, 24.0f));
    // The leading zero must survive, because monthly reminders are compared with this text.
    EXPECT_EQ(computeDayContext("03-05-2001").dayOfMonthText, "05");
}

// The neighbouring years are computed from the number read back out of the prefix, so "1999-" has
// to give 1999 despite its hyphen, and adding 1 has to carry through all four digits to "2000-".
TEST(Calendar, YearPrefixesAcrossCenturies) {
    struct Case { const char* dateText; const char* thisYear; const char* nextYear; const char* lastYear; } cases[] = {
        {"01-01-2000", "2000-", "2001-", "1999-"},
        {"12-31-1999", "1999-", "2000-", "1998-"},
        {"06-15-1901", "1901-", "1902-", "1900-"},
        {"06-15-2099", "2099-", "2100-", "2098-"},
    };
    for (const Case& c : cases) {
        const DayContext today = computeDayContext(c.dateText);
        EXPECT_EQ(today.thisYearPrefix, c.thisYear) << c.dateText;
        EXPECT_EQ(today.nextYearPrefix, c.nextYear) << c.dateText;
        EXPECT_EQ(today.lastYearPrefix, c.lastYear) << c.dateText;
    }
}

// Every day from 1901 to 2099: consecutive day numbers, the true weekday, and halves of the
// fortnight that are runs of seven days from Friday to Thursday.
TEST(Calendar, EveryDayAgainstTheCivilCalendar) {
    using namespace std::chrono;
    // Sunday comes first because c_encoding counts from Sunday as 0.
    static constexpr const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const sys_days first = year{1901} / January / 1;
    const sys_days last = year{2099} / December / 31;
    float previousCount = 0;
    std::string previousHalf;
    int runLength = 0;
    std::set<std::string> fortnightDays;
    bool wholeRunSeen = false;
    for (sys_days day = first; day <= last; day += days{1}) {
        const year_month_day date{day};
        const std::string dateText = textOf(date, false);
        const DayContext today = computeDayContext(dateText);
        const weekday trueWeekday{day};
        // ASSERT ends the walk at the first wrong day; with EXPECT one mistake could be reported
        // for each of some 70000 days.
        ASSERT_EQ(today.weekdayName, names[trueWeekday.c_encoding()]) << dateText;
        ASSERT_EQ(today.todayText, textOf(date, true));
        if (day != first) {
            ASSERT_EQ(today.dayCount, previousCount + 1) << dateText;
        }
        ASSERT_EQ(today.dayInFortnight, static_cast<float>(static_cast<long>(today.dayCount) % 14)) << dateText;
        ASSERT_TRUE(today.fortnightHalf == "1st." || today.fortnightHalf == "2nd.") << dateText;
        if (today.fortnightHalf == previousHalf) {
            ++runLength;
        } else if (previousHalf.empty()) {
            runLength = 1;  // the range starts inside a half
        } else {
            // A half opens on a Friday, and the one before it, unless it was cut by the range start, had seven days.
            ASSERT_EQ(today.weekdayName, "Fri") << dateText;
            // The first run is not measured: January 1, 1901 has day count 694341, which is day 11
            // of its fortnight, so only three days of that half are in the range.
            if (wholeRunSeen) {
                ASSERT_EQ(runLength, 7) << dateText;
            }
            wholeRunSeen = true;
            runLength = 1;
        }
        // Fourteen days in a row must give fourteen different pairs; a repeated pair would leave
        // the set smaller.
        if (day < first + days{14}) fortnightDays.insert(today.fortnightHalf + today.weekdayName);
        previousCount = today.dayCount;
        previousHalf = today.fortnightHalf;
    }
    EXPECT_EQ(fortnightDays.size(), 14u);  // 1st.Fri to 2nd.Thu, each once a fortnight
}

}  // namespace
}  // namespace agendum
