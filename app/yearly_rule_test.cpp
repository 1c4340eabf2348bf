#include "app/yearly_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace agendum {
namespace {

// The rule as written, on joined texts: each comparison of a year-prefixed date against another
// or against today's text builds both texts whole.
struct JoinedRule {
    const DayContext& today;
    std::string fromPrefix;  // kept from one record to the next when no prefix fits

    bool due(const std::string& when, const std::string& from, std::string& shown) {
        const bool passed = compareText(today.thisYearPrefix + when, today.todayText) < 0;
        const std::string& whenPrefix = passed ? today.nextYearPrefix : today.thisYearPrefix;
        for (const std::string* prefix : {&today.lastYearPrefix, &today.thisYearPrefix, &today.nextYearPrefix})
            if (compareText(*prefix + from, whenPrefix + when) <= 0) fromPrefix = *prefix;
        shown = whenPrefix + when;
        return compareText(fromPrefix + from, today.todayText) <= 0 && compareText(shown, today.todayText) >= 0;
    }
};

// Every pair of these as until-date and from-date, one record after the other, on each date:
// usual dates around today and the year's ends, texts that are prefixes of a date or longer than
// one, bytes above 127, and years whose prefixes differ in length or order (0000, 9999, "20x6") or begin one another.
TEST(YearlyRule, DecidesAsTheJoinedTexts) {
    const char* const dates[] = {"12-24-2026", "01-01-2026", "12-31-1999", "02-28-2024",
                                 "06-15-0999", "01-01-0000", "12-31-9999", "12-24-20x6"};
    const std::string texts[] = {"",      "12-24", "12-23", "12-25", "01-01", "12-31", "02-29", "06-15",
                                 "1",     "12",    "12-2",  "12-24x", "\xff",  "-",     "99-99", " 1-01",
                                 "2026-", "0000-12-24"};
    std::vector<DayContext> days;
    for (const char* date : dates) days.push_back(computeDayContext(date));
    // Prefixes that begin one another, which no date gives.
    DayContext odd = days.front();
    odd.lastYearPrefix = "1-";
    odd.thisYearPrefix = "1-1";
    odd.nextYearPrefix = "1-12";
    odd.todayText = "1-112-24";
    days.push_back(odd);
    int dueCount = 0;
    for (const DayContext& today : days) {
        const std::string& date = today.todayText;
        YearlyRule rule(today);
        JoinedRule joined{today, ""};
        for (const std::string& when : texts) {
            for (const std::string& from : texts) {
                std::string expectedShown;
                const bool expected = joined.due(when, from, expectedShown);
                // The rule is given fields in a record's line, which it may read around.
                const std::string line = when + "\xF0" "text\xF0" "Y\xF0" + from + "\xF0";
                const std::string_view inLine(line);
                const bool due = rule.due(inLine.substr(0, when.size()), inLine.substr(when.size() + 8, from.size()));
                ASSERT_EQ(due, expected) << date << " " << from << ".." << when;
                if (expected) {
                    EXPECT_EQ(rule.shownWhen(), expectedShown) << date << " " << from << ".." << when;
                    ++dueCount;
                }
            }
        }
    }
    // Both answers occur, so the comparison above is not one of two constant rules.
    EXPECT_GT(dueCount, 100);
    EXPECT_LT(dueCount, 9 * 18 * 18 - 100);
}

}  // namespace
}  // namespace agendum
