/*
 * Observes its own Screen and turns the reported changes into a running transcript and counts of
 * bells and cursor moves.
 */
#include "platform/console/memory_console.h"

namespace agendum {

MemoryConsole::MemoryConsole(int cursorRow, unsigned char attribute) : ScreenConsole(cursorRow, 1, attribute) {
    screen_.setObserver(this);
}

void MemoryConsole::cellWritten(int, int, unsigned char code, unsigned char) { transcript_ += static_cast<char>(code); }
void MemoryConsole::cellsWritten(int, int, std::string_view codes, unsigned char) { transcript_ += codes; }
// Screen also reports the line ends it makes itself when a text does not fit, so wraps become
// newlines too.
void MemoryConsole::lineEnded(bool) { transcript_ += '\n'; }
void MemoryConsole::bellRung() { ++bells_; }
void MemoryConsole::cursorMoved(int, int) { ++cursorMoves_; }

}  // namespace agendum
