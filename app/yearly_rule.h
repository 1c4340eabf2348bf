#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/calendar.h"
#include "platform/byte_scan.h"
#include "platform/text.h"

namespace agendum {

// Whether a yearly record is due today, and the until-date it is shown with. The rule compares
// year-prefixed texts: the until-date moves to next year once this year's has passed, and the
// from-date takes the latest of last, this and next year's prefix that does not put it after
// the until-date. When no prefix does, the one chosen for an earlier record stays.
class YearlyRule {
public:
    explicit YearlyRule(const DayContext& today);

    // True when due; shownWhen() is then the until-date with its year. The usual case inline,
    // for the daily pass's loop. when and from are a record's fields in its line (RecordFields):
    // at least three bytes follow the when there, and three come before the from.
    [[gnu::always_inline]] bool due(std::string_view when, std::string_view from) {
        if (fiveByteDays_ && when.size() == fiveBytes && from.size() == fiveBytes) {
            // The usual "mm-dd" texts, around a day whose years' prefixes come in their years'
            // order: the steps below, worked out. The until-date moves to next year once it has
            // passed; the from-date then lies in the until-date's year when it is not after the
            // until-date, else in the year before it. Last year's prefix always fits on such a
            // day, so no record there needs a choice kept from the one before. Texts of one
            // length compare as the numbers their bytes make.
            const std::uint64_t whenKey = keyFromStart(when.data());
            const std::uint64_t fromKey = keyFromEnd(from.data());
            const bool whenPassed = whenKey < todayKey_;
            const bool fromAfterWhen = fromKey > whenKey;
            const bool fromReached = fromKey <= todayKey_;
            const bool isDue = whenPassed ? fromAfterWhen & fromReached : fromAfterWhen | fromReached;
            if (isDue) showWhen(whenPassed ? nextYear : thisYear, when);
            return isDue;
        }
        if (!prefixesDecide_ || fromYear_ == noYear) return dueByJoinedTexts(when, from);
        // Each comparison made once and the choices as selections rather than branches: their
        // outcomes differ from record to record.
        const int whenToToday = compareText(when, todayRest_);
        const int fromToWhen = compareText(from, when);
        const int fromToToday = compareText(from, todayRest_);
        const Year whenYear = whenToToday < 0 ? nextYear : thisYear;
        for (const Year year : {lastYear, thisYear, nextYear}) {
            const int order = year == whenYear ? fromToWhen : prefixOrder_[year][whenYear];
            fromYear_ = order <= 0 ? year : fromYear_;
        }
        const int fromOrder = fromYear_ == thisYear ? fromToToday : prefixOrder_[fromYear_][thisYear];
        const int whenOrder = whenYear == thisYear ? whenToToday : prefixOrder_[nextYear][thisYear];
        if ((fromOrder <= 0) & (whenOrder >= 0)) {
            showWhen(whenYear, when);
            return true;
        }
        return false;
    }

    // The until-date with its year of the record due() found due last, valid until the next due().
    std::string_view shownWhen() const { return whenShown_; }

private:
    enum Year { lastYear, thisYear, nextYear, noYear };
    static constexpr std::size_t fiveBytes = 5;

    // Five bytes as one number whose order is theirs: the first byte the highest.
    static std::uint64_t fiveByteKey(std::string_view text) {
        return std::uint64_t{wordScan::highFirst4(text.data())} << 8 | static_cast<unsigned char>(text[4]);
    }
    // The same from one load of eight bytes: the five and three behind them, or three before them.
    static std::uint64_t keyFromStart(const char* text) { return wordScan::highFirst8(text) >> 24; }
    static std::uint64_t keyFromEnd(const char* text) {
        return wordScan::highFirst8(text - 3) & ((std::uint64_t{1} << 40) - 1);
    }

    // due, the same steps with the texts joined: for the first record, and for prefixes that do
    // not decide a comparison alone.
    bool dueByJoinedTexts(std::string_view when, std::string_view from);
    void showWhen(Year whenYear, std::string_view when);

    // compareText of the joined texts: yearPrefix(a) + aText against yearPrefix(b) + bText.
    int compareJoined(Year a, std::string_view aText, Year b, std::string_view bText) const;

    const DayContext& today_;
    std::string_view prefixes_[4];  // last, this, next year's, and none (empty)
    // Set when no prefix begins another, as with those of every real date: a joined comparison
    // is then decided by the prefixes when they differ, else by the texts after them.
    bool prefixesDecide_ = false;
    // Set when prefixesDecide_, last year's prefix is before this year's and this year's before
    // next year's (as for every date but those of 9999), and today's rest has five bytes.
    bool fiveByteDays_ = false;
    int prefixOrder_[3][3] = {};  // compareText of prefixes i and j
    std::string_view todayRest_;  // today's text after this year's prefix
    std::uint64_t todayKey_ = 0;  // fiveByteKey of todayRest_ when it has five bytes
    Year fromYear_ = noYear;
    std::string whenShown_;
};

}  // namespace agendum
