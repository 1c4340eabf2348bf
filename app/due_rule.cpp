#include "app/due_rule.h"

#include "platform/text.h"

namespace agendum {

namespace {

char kindLetter(std::string_view kindText) { return kindText.size() == 1 ? kindText.front() : '\0'; }

}  // namespace

const ReminderKind* findKind(std::string_view kindText) {
    const char letter = kindLetter(kindText);
    for (const ReminderKind& kind : reminderKinds)
        if (kind.letter == letter) return &kind;
    return nullptr;
}

DueRule::DueRule(const DayContext& day)
    : day_(day), fortnightDay_(day.fortnightHalf + day.weekdayName), yearly_(day) {}

bool DueRule::due(const RecordFields& record, std::string_view& whenShown) {
    switch (kindLetter(record.kind)) {
    case 'Y': return yearly_.due(record.when, record.from, whenShown);
    case 'O':
        return compareText(record.when, day_.todayText) >= 0 && compareText(record.from, day_.todayText) <= 0;
    case 'D': return true;
    case 'W': return sameText(record.when, day_.weekdayName);
    case 'M': return sameText(record.when, day_.dayOfMonthText);
    case 'F': return sameText(record.when, fortnightDay_);
    default: return false;  // any other kind is kept and never due
    }
}

bool expired(const RecordFields& record, const DayContext& day) {
    return kindLetter(record.kind) == 'O' && compareText(record.when, day.todayText) < 0;
}

}  // namespace agendum
