#pragma once
#include <string_view>

namespace agendum {

// Writes all of bytes to fd, waiting when a descriptor left non-blocking by another program is
// full; stops early only when the descriptor takes nothing more (a terminal that has gone away,
// a closed pipe), and then says false.
bool writeFully(int fd, std::string_view bytes);

// Opens /dev/null on each of standard input, output and error that is closed, so that no file
// the program opens later takes its number: a closed input then reads as an ended one.
void openMissingStandardStreams();

// The rows of the terminal on fd, 0 when it is none or does not say.
int terminalRows(int fd);

}  // namespace agendum
