#pragma once
#include <string_view>

#include "app/program.h"

namespace agendum {

// The credit line of the title box (24 characters).
inline constexpr std::string_view creditLine = "  reminders of the day  ";

// Chosen colours, the tune when soundWord is "S", the title box, saved colours, the header.
void showStartScreen(Program& program);
// One pass over file 1: due lines printed, retained lines to the scratch file (file 2).
void dailyPass(Program& program);

}  // namespace agendum
