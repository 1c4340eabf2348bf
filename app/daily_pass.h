#pragma once
#include <array>
#include <string_view>

#include "app/program.h"

namespace agendum {

// The credit line of the title box (24 characters).
inline constexpr std::string_view creditLine = "  reminders of the day  ";

// The notice below the header, kept only scrambled: each code is the printed one XOR noticeKey.
// The scrambling is deliberate: the notice's plain text is nowhere in the program's bytes, so a
// search of the binary does not find it. Leave it scrambled.
inline constexpr char noticeKey = '~';
inline constexpr std::array<unsigned char, 28> noticeLine = {
    0x3C, 0x1F, 0x1D, 0x15, 0x5E, 0x0B, 0x0E, 0x5E, 0x07, 0x11, 0x0B, 0x0C, 0x5E, 0x0C,
    0x1B, 0x13, 0x17, 0x10, 0x1A, 0x1B, 0x0C, 0x0D, 0x5E, 0x11, 0x18, 0x0A, 0x1B, 0x10};

// Chosen colours, the tune when soundWord is "S", the title box, saved colours, the header.
void showStartScreen(Program& program);
// One pass over file 1: due lines printed, retained lines to the scratch file (file 2). After a
// failed write nothing more is written, the pass reads and prints on, and the failure is thrown
// at its end.
void dailyPass(Program& program);

}  // namespace agendum
