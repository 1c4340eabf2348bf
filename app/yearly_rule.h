#pragma once
#include <string>
#include <string_view>

#include "app/calendar.h"

namespace agendum {

// Whether a yearly record is due today, and the until-date it is shown with. The rule compares
// year-prefixed texts: the until-date moves to next year once this year's has passed, and the
// from-date takes the latest of last, this and next year's prefix that does not put it after
// the until-date. When no prefix does, the one chosen for an earlier record stays.
class YearlyRule {
public:
    explicit YearlyRule(const DayContext& today);

    // True when due; whenShown is then the until-date with its year, valid until the next call.
    bool due(std::string_view when, std::string_view from, std::string_view& whenShown);

private:
    enum Year { lastYear, thisYear, nextYear, noYear };

    // compareText of the joined texts: yearPrefix(a) + aText against yearPrefix(b) + bText.
    int compareJoined(Year a, std::string_view aText, Year b, std::string_view bText) const;

    const DayContext& today_;
    std::string_view prefixes_[4];  // last, this, next year's, and none (empty)
    // Set when no prefix begins another, as with those of every real date: a joined comparison
    // is then decided by the prefixes when they differ, else by the texts after them.
    bool prefixesDecide_ = false;
    int prefixOrder_[3][3] = {};  // compareText of prefixes i and j
    std::string_view todayRest_;  // today's text after this year's prefix
    Year fromYear_ = noYear;
    std::string whenShown_;
};

}  // namespace agendum
