#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/calendar.h"
#include "app/yearly_rule.h"
#include "platform/text.h"
#include "store/reminder_file.h"
#include "store/reminder_kinds.h"

namespace agendum {

// The letter of a kind field of one byte; '\0' for any other.
inline char kindLetter(std::string_view kindText) { return kindText.size() == 1 ? kindText.front() : '\0'; }

// "Is this record due on this day", for the daily pass and every view. The yearly rule carries
// its from-date choice from one record to the next, so one DueRule serves one pass over the
// records of a file, in the file's order, for one day.
class DueRule {
public:
    explicit DueRule(const DayContext& day);

    // A kind as the number its first two bytes make in memory. In a record's line the kind has
    // a mark behind it, so both bytes are there, and a kind of one letter is that letter and the
    // mark: pairOf(letter), which no other kind gives.
    static std::uint16_t kindPairInLine(std::string_view kind) {
        std::uint16_t pair;
        std::memcpy(&pair, kind.data(), 2);
        return pair;
    }
    static constexpr std::uint16_t pairOf(char letter) {
        const auto first = static_cast<std::uint16_t>(static_cast<unsigned char>(letter));
        const auto second = static_cast<std::uint16_t>(static_cast<unsigned char>(fieldSeparator));
        return static_cast<std::uint16_t>(std::endian::native == std::endian::little ? first | second << 8
                                                                                      : first << 8 | second);
    }
    // The pair of any kind: pairOf its letter, or pairOf('\0') for a kind of another length.
    static std::uint16_t kindPair(std::string_view kind) { return pairOf(kindLetter(kind)); }

    // True when due; shownWhen(record) is then the when of its due line. kind is the record's
    // kindPairInLine or kindPair. Inline, so that the daily pass's loop holds it. The kinds are
    // tested one after the other: a chain of a few comparisons costs less a record than the jump
    // table that a switch on the letter becomes.
    [[gnu::always_inline]] bool due(std::uint16_t kind, const RecordFields& record) {
        if (kind == pairOf('W')) return weekday_.sameAs(record.when);
        if (kind == pairOf('O')) return toToday(record.when) >= 0 && toToday(record.from) <= 0;
        if (kind == pairOf('M')) return dayOfMonth_.sameAs(record.when);
        if (kind == pairOf('F')) return fortnightDay_.sameAs(record.when);
        if (kind == pairOf('Y')) return yearly_.due(record.when, record.from);
        return kind == pairOf('D');  // any other kind is kept and never due
    }
    bool due(const RecordFields& record) { return due(kindPair(record.kind), record); }

    // The when of the due line of a record that due() found due last: a yearly record's
    // until-date with its year (valid until the next due()), any other record's own when.
    std::string_view shownWhen(std::uint16_t kind, const RecordFields& record) const {
        return kind == pairOf('Y') ? yearly_.shownWhen() : record.when;
    }
    std::string_view shownWhen(const RecordFields& record) const { return shownWhen(kindPair(record.kind), record); }

    // Only "O" records expire: once their until-date is before the day, the pass drops them.
    [[gnu::always_inline]] bool expired(std::uint16_t kind, const RecordFields& record) const {
        return kind == pairOf('O') && toToday(record.when) < 0;
    }

    const DayContext& day() const { return day_; }

private:
    static constexpr std::size_t dateBytes = 10;  // "yyyy-mm-dd"

    // A text of the day that a record's when is compared with, as one word of its bytes, of four
    // bytes or eight: the day's texts have fixed forms of at most that many. A when of the same
    // length is then one load and one comparison. The when of a record has its mark and three
    // more behind it in its line (RecordFields), so four bytes from its start, and eight from one
    // of more than four, lie in the line.
    template <class Word>
    class DayText {
    public:
        explicit DayText(std::string_view text) : size_(text.size()) {
            if (text.size() > sizeof(Word)) throw std::length_error("a day's text longer than its word");
            std::memcpy(&bits_, text.data(), text.size());
            std::memset(&mask_, 0xff, text.size());
        }
        [[gnu::always_inline]] bool sameAs(std::string_view when) const {
            if (when.size() != size_) return false;
            Word word;
            std::memcpy(&word, when.data(), sizeof word);
            return ((word ^ bits_) & mask_) == 0;
        }

    private:
        std::size_t size_;
        Word bits_ = 0;  // the text's bytes as they lie in memory, zeros behind them
        Word mask_ = 0;  // ones in the bytes of the text
    };

    // compareText(text, the day's text). The usual dates are as long as the day's, and texts of
    // one length compare as the numbers their bytes make: eight bytes, then two.
    [[gnu::always_inline]] int toToday(std::string_view text) const {
        if (text.size() == dateBytes && todayIsDate_) {
            const std::uint64_t high = wordScan::highFirst8(text.data());
            if (high != todayHigh_) return high > todayHigh_ ? 1 : -1;
            const unsigned low = lastTwo(text.data());
            return (low > todayLow_) - (low < todayLow_);
        }
        return compareText(text, day_.todayText);
    }
    static unsigned lastTwo(const char* date) {
        return static_cast<unsigned>(static_cast<unsigned char>(date[8])) << 8 | static_cast<unsigned char>(date[9]);
    }

    const DayContext& day_;
    bool todayIsDate_ = false;     // the day's text is dateBytes long
    std::uint64_t todayHigh_ = 0;  // of the day's text when it is dateBytes long
    unsigned todayLow_ = 0;
    const DayText<std::uint32_t> weekday_;       // "Sun" to "Sat"
    const DayText<std::uint32_t> dayOfMonth_;    // "01" to "31"
    const DayText<std::uint64_t> fortnightDay_;  // "1st.Sun" to "2nd.Sat"
    YearlyRule yearly_;
};

// The rules of a run of consecutive days, for the views: on which days of the run a record is
// due. Each day's DueRule decides; it is asked once for each stretch of days that it cannot
// tell apart for the record's kind (the same weekday, the same day of the month, no date of the
// record's between them), so the cost grows with the records, not with days times records.
class DueWindow {
public:
    // The days from the one of firstDateText (mm-dd-yyyy) on, up to count of them; fewer where the
    // years end at 9999.
    DueWindow(std::string_view firstDateText, int count);
    DueWindow(const DueWindow&) = delete;
    DueWindow& operator=(const DueWindow&) = delete;

    std::size_t size() const { return days_.size(); }
    const DayContext& day(std::size_t index) const { return *days_[index]; }

    // Days as indices into the window, ascending.
    using Days = std::span<const std::uint32_t>;
    // set: the number of a set of days that many records share (a weekday's days, say), from 0
    // to setCount() - 1, the same days on every call with it; -1 for a stretch of the record's own.
    using Found = std::function<void(Days days, std::string_view whenShown, int set)>;
    // Calls found for the days on which record is due, a set of days the rule cannot tell apart
    // at a time, each set in day order, the sets not necessarily so; whenShown (the when of the
    // due line on those days) and days are valid during the call. The records of a file go
    // through here one by one in the file's order, as through a DueRule.
    void dueDays(const RecordFields& record, const Found& found);
    int setCount() const { return static_cast<int>(setCount_); }
    // The sets that hold the day, in no particular order.
    const std::vector<int>& setsOn(std::size_t day) const { return setsOn_[day]; }

private:
    // Days with the same text (weekday, day of month, fortnight day), first-day order.
    using Groups = std::vector<std::vector<std::uint32_t>>;
    static Groups groupBy(const std::vector<std::unique_ptr<DayContext>>& days, std::string (*key)(const DayContext&));
    // The groups' sets are numbered from firstSet on.
    void dueInGroups(const Groups& groups, int firstSet, const RecordFields& record, const Found& found);
    // Where text would stand among the days' todayTexts: the first day not before it and the
    // first day after it, as stretch bounds.
    void addBounds(std::string_view prefix, std::string_view text);

    std::vector<std::unique_ptr<DayContext>> days_;
    std::vector<DueRule> rules_;
    std::vector<std::string_view> todayTexts_;  // ascending, as those of consecutive dates are
    Groups everyDay_, byWeekday_, byDayOfMonth_, byFortnightDay_;
    int weekdaySets_ = 0, dayOfMonthSets_ = 0, fortnightDaySets_ = 0;  // the first set of each
    std::size_t setCount_ = 0;
    std::vector<std::vector<int>> setsOn_;
    // Stretch bounds every record has: the window's ends and each year's first day.
    std::vector<std::size_t> fixedBounds_;
    std::vector<std::uint32_t> allDays_;      // 0, 1, 2 ...: the stretches are spans of it
    std::vector<std::string_view> prefixes_;  // every year prefix of the window's days
    std::vector<std::size_t> bounds_;         // of the record at hand
};

}  // namespace agendum
