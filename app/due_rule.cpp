/*
 * Answers on which days a record is due, for one day through DueRule and for a run of days through
 * DueWindow. The window builds a DayContext and a rule per day, then groups the day indices by
 * weekday, day of the month and fortnight day. dueDays picks a grouping by the record's kind and
 * asks one rule per group; for once and yearly records it cuts the window into stretches at the
 * record's dates and asks the rule of each stretch's first day.
 */
#include "app/due_rule.h"

#include <algorithm>

#include "platform/text.h"

namespace agendum {

DueRule::DueRule(const DayContext& day)
    : day_(day),
      weekday_(day.weekdayName),
      dayOfMonth_(day.dayOfMonthText),
      fortnightDay_(day.fortnightHalf + day.weekdayName),
      yearly_(day) {
    // toToday reads bytes 0 to 9 of the date as numbers, so these are set only for a text of
    // exactly ten bytes. For a day ending in "14" todayLow_ is 0x3134. At any other length
    // todayIsDate_ stays false and compareText decides.
    if (day.todayText.size() == dateBytes) {
        todayIsDate_ = true;
        todayHigh_ = wordScan::highFirst8(day.todayText.data());
        todayLow_ = lastTwo(day.todayText.data());
    }
}

DueWindow::DueWindow(std::string_view firstDateText, int count) {
    const std::string first(firstDateText);
    for (int i = 0; i < count; ++i) {
        const std::string dateText = i == 0 ? first : dateTextAfter(first, i);
        if (dateText.empty()) break;
        days_.push_back(std::make_unique<DayContext>(computeDayContext(dateText)));
    }
    // Each rule keeps a reference to its DayContext. The contexts sit behind unique_ptr, so their
    // addresses hold however days_ grows or moves its pointers.
    rules_.reserve(days_.size());
    for (const auto& day : days_) {
        rules_.emplace_back(*day);
        todayTexts_.push_back(day->todayText);
    }
    for (std::size_t i = 0; i < days_.size(); ++i) allDays_.push_back(static_cast<std::uint32_t>(i));
    everyDay_.push_back(allDays_);
    byWeekday_ = groupBy(days_, [](const DayContext& day) { return day.weekdayName; });
    byDayOfMonth_ = groupBy(days_, [](const DayContext& day) { return day.dayOfMonthText; });
    byFortnightDay_ = groupBy(days_, [](const DayContext& day) { return day.fortnightHalf + day.weekdayName; });
    // Set 0 is the whole window, and the groupings follow one another. Fourteen days within one
    // month give weekday sets 1 to 7 and day-of-month sets 8 to 21, so the fortnight sets start at
    // 22.
    weekdaySets_ = 1;
    dayOfMonthSets_ = weekdaySets_ + static_cast<int>(byWeekday_.size());
    fortnightDaySets_ = dayOfMonthSets_ + static_cast<int>(byDayOfMonth_.size());
    setCount_ = static_cast<std::size_t>(fortnightDaySets_) + byFortnightDay_.size();
    setsOn_.resize(days_.size());
    const auto noteSets = [this](const Groups& groups, int firstSet) {
        for (std::size_t g = 0; g < groups.size(); ++g)
            for (const std::uint32_t day : groups[g]) setsOn_[day].push_back(firstSet + static_cast<int>(g));
    };
    noteSets(everyDay_, 0);
    noteSets(byWeekday_, weekdaySets_);
    noteSets(byDayOfMonth_, dayOfMonthSets_);
    noteSets(byFortnightDay_, fortnightDaySets_);

    // Left unsorted, as dueDays sorts its copy: five days from December 30 give 0, 5, 2.
    fixedBounds_ = {0, days_.size()};
    for (std::size_t i = 0; i < days_.size(); ++i) {
        const DayContext& day = *days_[i];
        if (i > 0 && day.thisYearPrefix != days_[i - 1]->thisYearPrefix) fixedBounds_.push_back(i);
        const std::string_view prefixes[] = {day.lastYearPrefix, day.thisYearPrefix, day.nextYearPrefix};
        for (const std::string_view prefix : prefixes)
            if (std::find(prefixes_.begin(), prefixes_.end(), prefix) == prefixes_.end()) prefixes_.push_back(prefix);
    }
}

DueWindow::Groups DueWindow::groupBy(const std::vector<std::unique_ptr<DayContext>>& days,
                                     std::string (*key)(const DayContext&)) {
    Groups groups;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const std::string text = key(*days[i]);
        const auto at = std::find(keys.begin(), keys.end(), text);
        if (at == keys.end()) {
            keys.push_back(text);
            groups.push_back({static_cast<std::uint32_t>(i)});
        } else {
            groups[static_cast<std::size_t>(at - keys.begin())].push_back(static_cast<std::uint32_t>(i));
        }
    }
    return groups;
}

void DueWindow::dueInGroups(const Groups& groups, int firstSet, const RecordFields& record, const Found& found) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // The first day can answer for its group because, for the kinds sent here, due() looks at
        // no text of the day but the one the group shares.
        DueRule& rule = rules_[groups[g].front()];
        if (rule.due(record)) found(groups[g], rule.shownWhen(record), firstSet + static_cast<int>(g));
    }
}

void DueWindow::addBounds(std::string_view prefix, std::string_view text) {
    // With prefix "2026-" and text "03-10", a window starting on 2026-03-08 gets the bounds 2 and
    // 3, which makes the 10th a stretch of its own. The rest of the day's text is cut out only
    // after starts_with, so substr stays in range.
    const auto below = [prefix, text](std::string_view day) {
        return compareText(day.substr(0, prefix.size()), prefix) < 0 ||
               (day.starts_with(prefix) && compareText(day.substr(prefix.size()), text) < 0);
    };
    const auto notAbove = [prefix, text](std::string_view day) {
        return compareText(day.substr(0, prefix.size()), prefix) < 0 ||
               (day.starts_with(prefix) && compareText(day.substr(prefix.size()), text) <= 0);
    };
    // The joined text prefix + text against each day's todayText, without joining them.
    const auto first = std::partition_point(todayTexts_.begin(), todayTexts_.end(), below);
    const auto after = std::partition_point(first, todayTexts_.end(), notAbove);
    bounds_.push_back(static_cast<std::size_t>(first - todayTexts_.begin()));
    bounds_.push_back(static_cast<std::size_t>(after - todayTexts_.begin()));
}

void DueWindow::dueDays(const RecordFields& record, const Found& found) {
    if (days_.empty()) return;
    const ReminderKind* kind = findKind(record.kind);
    // An unknown kind takes the default branch, so kind is not null below the switch.
    switch (kind ? kind->letter : '\0') {
    case 'W': return dueInGroups(byWeekday_, weekdaySets_, record, found);
    case 'M': return dueInGroups(byDayOfMonth_, dayOfMonthSets_, record, found);
    case 'F': return dueInGroups(byFortnightDay_, fortnightDaySets_, record, found);
    case 'O':
    case 'Y': break;
    default: return dueInGroups(everyDay_, 0, record, found);  // daily, or never due
    }
    // Once and yearly records compare their dates, alone or behind a year prefix, with the
    // day's todayText: between two days where no such comparison changes, the rule's answer
    // stays the same. The yearly rule's choice kept from the record before counts only where no
    // prefix fits the from-date, which on a real day happens only behind an until-date that has
    // passed (in 9999, whose next year is 0000): the record is not due then, whatever the choice.
    bounds_ = fixedBounds_;
    for (const std::string_view text : {record.when, record.from}) {
        if (kind->letter == 'O') {
            addBounds({}, text);
        } else {
            for (const std::string_view prefix : prefixes_) addBounds(prefix, text);
        }
    }
    // Dates behind the window add its size as a bound again. Left in twice, it would make the loop
    // below index rules_ past its end.
    std::sort(bounds_.begin(), bounds_.end());
    bounds_.erase(std::unique(bounds_.begin(), bounds_.end()), bounds_.end());
    for (std::size_t b = 0; b + 1 < bounds_.size(); ++b) {
        // Neighbouring stretches are not joined: a once record from the 10th to the 12th in a
        // window of the 8th to the 14th has bounds 0, 2, 3, 4, 5, 7 and calls found three times.
        DueRule& rule = rules_[bounds_[b]];
        if (!rule.due(record)) continue;
        found(Days(allDays_).subspan(bounds_[b], bounds_[b + 1] - bounds_[b]), rule.shownWhen(record), -1);
    }
}

}  // namespace agendum
