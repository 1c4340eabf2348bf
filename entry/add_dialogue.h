#pragma once
#include <string>
#include <string_view>

#include "platform/files/file_table.h"
#include "platform/platform.h"
#include "store/reminder_file.h"

namespace agendum {

// What the dialogue needs of the run's values.
struct DialogueContext {
    std::string_view reminderFileName;
    std::string_view currentDateLine;
    std::string_view fortnightHalf;
};

// The key wait after "Accept (y/n)": the key upper-cased, after an empty line.
std::string waitForAnswerKey(Platform& io);

// The add-reminder dialogue, until E at the kind screen.
void addReminders(Platform& io, FileTable& files, RecordState& record, const DialogueContext& context);

}  // namespace agendum
