#pragma once
#include "app/calendar.h"
#include "app/command_line.h"
#include "platform/sound/alert_tune.h"
#include "platform/files/file_table.h"
#include "platform/platform.h"
#include "platform/random.h"
#include "store/reminder_file.h"

namespace agendum {

// Everything one run holds; startUp fills it and every pass receives it.
struct Program {
    explicit Program(Platform& platform) : io(platform), files(platform.system), notes(platform.tone) {}
    Platform& io;
    FileTable files;
    RandomGenerator random;
    NotePlayer notes;
    RunSettings settings{};
    SavedColours savedColours{};
    DayContext today{};
    RecordState record{};
};

}  // namespace agendum
