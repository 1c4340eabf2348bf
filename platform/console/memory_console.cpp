#include "platform/console/memory_console.h"

namespace agendum {

MemoryConsole::MemoryConsole(int cursorRow, unsigned char attribute) : screen_(cursorRow, 1, attribute) {
    screen_.setObserver(this);
}

void MemoryConsole::printText(std::string_view text) { screen_.printText(text); }
void MemoryConsole::printLine(std::string_view text) { screen_.printLine(text); }
void MemoryConsole::tabTo(float column) { screen_.tabTo(column); }
void MemoryConsole::printColumns(std::span<const std::string_view> texts, std::span<const float> tabColumns, bool lineEnd) {
    screen_.printColumns(texts, tabColumns, lineEnd);
}
void MemoryConsole::setColours(float foreground, float background) { screen_.setColours(foreground, background); }
int MemoryConsole::cellAttribute(float row, float column) { return screen_.cellAttribute(row, column); }
int MemoryConsole::cursorRow() const { return screen_.cursorRow(); }
int MemoryConsole::cursorColumn() const { return screen_.cursorColumn(); }
void MemoryConsole::moveCursor(int row, int column) { screen_.moveCursor(row, column); }
void MemoryConsole::writeText(std::string_view text) { screen_.writeText(text); }
void MemoryConsole::bell() { screen_.bell(); }

void MemoryConsole::cellWritten(int, int, unsigned char code, unsigned char) { transcript_ += static_cast<char>(code); }
void MemoryConsole::cellsWritten(int, int, std::string_view codes, unsigned char) { transcript_ += codes; }
void MemoryConsole::lineEnded(bool) { transcript_ += '\n'; }
void MemoryConsole::bellRung() { ++bells_; }
void MemoryConsole::cursorMoved(int, int) {}

}  // namespace agendum
