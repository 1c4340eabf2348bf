/*
 * Decides whether yearly records are due without building the year-prefixed strings. The
 * constructor works out once, for one day, what the three year prefixes settle alone. Records that
 * the inline due() can't settle from this come to dueByJoinedTexts, which picks a year for each
 * date and leaves the from-date's in fromYear_ for the next record. That carry-over makes the
 * order of records matter.
 */
#include "app/yearly_rule.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"

namespace agendum {

namespace {

// compareText of the joined texts a1 a2 and b1 b2, without joining them.
int compareTexts(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
    for (;;) {
        if (a1.empty()) {
            // The side used up first is the lower, as a text sorts before its own extension.
            // Pieces may break at different places: "1-" + "12-24" against "1-1" + "2-24" compares
            // "1-", "1" and "2-24" in turn and gives 0.
            if (a2.empty()) return b1.empty() && b2.empty() ? 0 : -1;
            a1 = std::exchange(a2, std::string_view());
        }
        if (b1.empty()) {
            if (b2.empty()) return 1;
            b1 = std::exchange(b2, std::string_view());
        }
        const std::size_t common = std::min(a1.size(), b1.size());
        const int order = compareText(a1.substr(0, common), b1.substr(0, common));
        if (order != 0) return order;
        a1.remove_prefix(common);
        b1.remove_prefix(common);
    }
}

}  // namespace

YearlyRule::YearlyRule(const DayContext& today)
    : today_(today),
      prefixes_{today.lastYearPrefix, today.thisYearPrefix, today.nextYearPrefix, std::string_view()} {
    const std::string_view todayText = today.todayText;
    prefixesDecide_ = todayText.starts_with(prefixes_[thisYear]);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            prefixOrder_[i][j] = compareText(prefixes_[i], prefixes_[j]);
            // With "1-" and "1-1" the text after the shorter prefix still matters, so prefixOrder_
            // alone can't answer.
            if (i != j && prefixes_[i].starts_with(prefixes_[j])) prefixesDecide_ = false;
        }
    }
    if (prefixesDecide_) todayRest_ = todayText.substr(prefixes_[thisYear].size());
    if (todayRest_.size() == fiveBytes) todayKey_ = fiveByteKey(todayRest_);
    fiveByteDays_ = prefixesDecide_ && todayRest_.size() == fiveBytes && prefixOrder_[lastYear][thisYear] < 0 &&
                    prefixOrder_[thisYear][nextYear] < 0;
}

int YearlyRule::compareJoined(Year a, std::string_view aText, Year b, std::string_view bText) const {
    // noYear must turn off here: prefixOrder_ has no row for it, while prefixes_ holds an empty
    // text there.
    if (!prefixesDecide_ || a == noYear || b == noYear) return compareTexts(prefixes_[a], aText, prefixes_[b], bText);
    return a == b ? compareText(aText, bText) : prefixOrder_[a][b];
}

bool YearlyRule::dueByJoinedTexts(std::string_view when, std::string_view from) {
    // Today is this year's prefix joined to todayRest_; without prefixesDecide_, the whole text.
    const auto compareToToday = [&](Year year, std::string_view text) {
        return prefixesDecide_ ? compareJoined(year, text, thisYear, todayRest_)
                               : compareTexts(prefixes_[year], text, today_.todayText, {});
    };
    const Year whenYear = compareToToday(thisYear, when) < 0 ? nextYear : thisYear;
    // Later years overwrite earlier ones, and when none fits fromYear_ is left untouched, possibly
    // still noYear.
    for (const Year year : {lastYear, thisYear, nextYear})
        if (compareJoined(year, from, whenYear, when) <= 0) fromYear_ = year;
    const bool isDue = compareToToday(fromYear_, from) <= 0 && compareToToday(whenYear, when) >= 0;
    if (isDue) showWhen(whenYear, when);
    return isDue;
}

void YearlyRule::showWhen(Year whenYear, std::string_view when) {
    whenShown_.assign(prefixes_[whenYear]).append(when);
}

}  // namespace agendum
