#include "entry/date_checks.h"

#include <gtest/gtest.h>

namespace agendum {
namespace {

TEST(DateChecks, MonthDay) {
    struct Case { const char* entry; const char* text; const char* monthName; } cases[] = {
        {"1-23", "01-23", "Jan"},
        {"01-23", "01-23", "Jan"},   // leading zeros
        {"1-1", "01-01", "Jan"},     // shortest entry
        {"12-31", "12-31", "Dec"},   // longest entry
        {"2-29", "02-29", "Feb"},    // February has 29 days, whatever the year
        {"6-30", "06-30", "Jun"},
        {"2-30", "", ""},
        {"4-31", "", ""},
        {"13-1", "", ""},
        {"0-5", "", ""},
        {"1-0", "", ""},
        {"1-", "", ""},              // 2 characters
        {"10-123", "", ""},          // 6 characters
        {"123", "", ""},             // no dash
        {"3/7", "", ""},
        {"-1-2", "", ""},            // nothing before the dash is month 0
        {"12-", "", ""},             // nothing after the dash is day 0
        {"1a-2", "01-02", "Jan"},
        {"1-2x", "01-02", "Jan"},
        {"1-2-3", "01-02", "Jan"},   // the day part 2-3 reads as 2
        {"1 2-5", "12-05", "Dec"},   // the month part 1 2 reads as 12
        {"1.5-3", "", ""},           // a month between two months is refused
        {"2-1.5", "", ""},           // and a day between two days
        {"1.0-3", "01-03", "Jan"},   // a whole number written with a point is still that number
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const MonthDayCheck check = checkMonthDay(c.entry);
        EXPECT_EQ(check.text, c.text) << c.entry;
        if (*c.text != '\0') {
            EXPECT_EQ(check.monthName, c.monthName) << c.entry;
        }
    }
}

TEST(DateChecks, MonthDayGivesMonthAndDayAsRead) {
    const MonthDayCheck check = checkMonthDay("1 2-5");
    EXPECT_EQ(check.text, "12-05");
    EXPECT_EQ(check.month, 12);
    EXPECT_EQ(check.day, 5);
}

TEST(DateChecks, FullDate) {
    struct Case { const char* entry; const char* text; } cases[] = {
        {"1990-1-23", "1990-01-23"},
        {"1990-01-23", "1990-01-23"},   // longest entry
        {"1990-1-2", "1990-01-02"},     // shortest entry
        {"1901-1-1", "1901-01-01"},     // lowest year
        {"2099-12-31", "2099-12-31"},   // highest year
        {"1900-12-31", ""},
        {"2100-1-1", ""},
        {"2000-2-29", "2000-02-29"},    // divisible by 4
        {"1992-2-29", "1992-02-29"},
        {"1990-2-29", ""},              // not divisible by 4
        {"1990-2-28", "1990-02-28"},
        {"1990-2-30", ""},              // refused by the month-day check
        {"90-1-23", ""},                // 7 characters
        {"1990-10-100", ""},            // 11 characters
        {"1990x-1-2", ""},              // first dash at position 6
        {"1990/1/23", ""},              // no dash
        {"1990-123", ""},               // the rest has no dash
        {"1990-1-2x", "1990-01-02"},    // the day part reads as 2
        {"2e03-1-23", ""},              // reads as 2000 but is not four digits
        {"1 99-1-23", ""},
        {"+199-1-23", ""},
        {"1990-1.5-3", ""},             // a month with a fraction
    };
    for (const Case& c : cases) EXPECT_EQ(checkFullDate(c.entry).text, c.text) << c.entry;
}

TEST(DateChecks, FullDateLeavesTheMonthName) {
    struct Case { const char* entry; const char* monthName; } cases[] = {
        {"1990-3-7", "Mar"}, {"2000-2-29", "Feb"}, {"2099-12-31", "Dec"},
    };
    for (const Case& c : cases) EXPECT_EQ(checkFullDate(c.entry).monthDay.monthName, c.monthName) << c.entry;
}

// Every real day of the range, typed in its shortest and in its longest form, is stored as itself.
TEST(DateChecks, EveryDayIsStoredAsTyped) {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int year = 1901; year <= 2099; ++year) {
        for (int month = 1; month <= 12; ++month) {
            const int last = lengths[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
            for (int day = 1; day <= last + 1; ++day) {
                char shortForm[40];
                char longForm[40];
                std::snprintf(shortForm, sizeof shortForm, "%d-%d-%d", year, month, day);
                std::snprintf(longForm, sizeof longForm, "%04d-%02d-%02d", year, month, day);
                const std::string expected = day <= last ? longForm : "";
                ASSERT_EQ(checkFullDate(shortForm).text, expected) << shortForm;
                ASSERT_EQ(checkFullDate(longForm).text, expected) << longForm;
            }
        }
    }
}

}  // namespace
}  // namespace agendum
