#pragma once
#include <string_view>

#include "platform/files/file_table.h"
#include "platform/platform.h"
#include "store/reminder_file.h"

namespace agendum {

// Every record in its columns; nothing is written.
void listingPass(Platform& io, FileTable& files, RecordState& record, std::string_view reminderFileName);
// Every record shown and answered S (saved), R or SR (removed); then the rewrite.
void removePass(Platform& io, FileTable& files, RecordState& record, std::string_view reminderFileName);

}  // namespace agendum
