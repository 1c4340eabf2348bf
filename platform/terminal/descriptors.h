#pragma once
#include <string_view>

namespace agendum {

// Writes all of bytes to fd, waiting when a descriptor left non-blocking by another program is
// full; stops early only when the descriptor takes nothing more (a terminal that has gone away).
void writeFully(int fd, std::string_view bytes);

}  // namespace agendum
