#pragma once
#include <string_view>

namespace agendum {

// One of the six kinds: the letter a record stores, the name the add dialogue titles it with,
// and where the rule that makes it due lives. A seventh kind starts here.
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
constexpr const ReminderKind* findKind(std::string_view kindText) {
    if (kindText.size() != 1) return nullptr;
    for (const ReminderKind& kind : reminderKinds)
        if (kind.letter == kindText.front()) return &kind;
    return nullptr;
}

// The name of the kind with this letter, which must be one of the six.
constexpr std::string_view kindName(char letter) { return findKind(std::string_view(&letter, 1))->name; }

}  // namespace agendum
