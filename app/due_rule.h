#pragma once
#include <string>
#include <string_view>

#include "app/calendar.h"
#include "app/yearly_rule.h"
#include "store/reminder_file.h"

namespace agendum {

// One of the six kinds: the letter a record stores, the name the add dialogue titles it with,
// and where the rule that makes it due lives.
struct ReminderKind {
    char letter;
    std::string_view name;
    std::string_view ruleHome;
};

inline constexpr ReminderKind reminderKinds[] = {
    {'Y', "Yearly", "YearlyRule: from-date to until-date (mm-dd) of this or next year"},
    {'O', "Once", "DueRule: from-date to until-date (yyyy-mm-dd); expired after the until-date"},
    {'D', "Daily", "DueRule: every day"},
    {'W', "Weekly", "DueRule: weekdayName"},
    {'M', "Monthly", "DueRule: dayOfMonthText"},
    {'F', "Fortnightly", "DueRule: fortnightHalf + weekdayName"},
};

// The kind a record's kind text names: only a single one of the six upper-case letters does.
// Any other kind text is kept in the file and never due.
const ReminderKind* findKind(std::string_view kindText);

// "Is this record due on this day", for the daily pass and every view. The yearly rule carries
// its from-date choice from one record to the next, so one DueRule serves one pass over the
// records of a file, in the file's order, for one day.
class DueRule {
public:
    explicit DueRule(const DayContext& day);

    // True when due; whenShown is then the when of the due line (a yearly record's until-date
    // with its year), valid until the next call. It is left as it was when not due.
    bool due(const RecordFields& record, std::string_view& whenShown);

    const DayContext& day() const { return day_; }

private:
    const DayContext& day_;
    const std::string fortnightDay_;
    YearlyRule yearly_;
};

// Only "O" records expire: once their until-date is before the day, the pass drops them.
bool expired(const RecordFields& record, const DayContext& day);

}  // namespace agendum
