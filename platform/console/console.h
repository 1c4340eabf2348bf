#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace agendum {

class NarrowCharacterSet;

// The screen side of the console; texts are CP437. Layout rules live in Screen.
struct Console {
    virtual ~Console() = default;
    virtual void printText(std::string_view text) = 0;
    virtual void printLine(std::string_view text) = 0;
    virtual void tabTo(float column) = 0;
    // Each text printed and followed by a tab to the column of the same index, where there is
    // one; then a line end when lineEnd: one call for the calls it stands for.
    virtual void printColumns(std::span<const std::string_view> texts, std::span<const float> tabColumns,
                              bool lineEnd) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            printText(texts[i]);
            if (i < tabColumns.size()) tabTo(tabColumns[i]);
        }
        if (lineEnd) printLine("");
    }
    virtual void setColours(float foreground, float background) = 0;
    virtual int cellAttribute(float row, float column) = 0;
    // For the line editor only: where the next character goes, and moving there.
    virtual int cursorRow() const = 0;
    virtual int cursorColumn() const = 0;
    virtual void moveCursor(int row, int column) = 0;
    // False where the terminal cannot move its cursor (a dumb one): moveCursor then shows nothing.
    virtual bool movesCursor() const { return true; }
    // Where the terminal answered that its cursor stands (its own rows and columns), with nothing
    // written since the question; the cursor is taken to be there.
    virtual void cursorFound(int row, int column) { (void)row, (void)column; }
    // True where going on after a stop asks the terminal where its cursor is (cursorFound takes the answer).
    virtual bool asksCursorAfterStop() const { return false; }
    // The terminal's character set where it is not UTF-8, for what it shows and what is typed.
    virtual const NarrowCharacterSet* characterSet() const { return nullptr; }
    // The characters of text at the cursor without moving a text that does not fit to the next
    // row (prompts and echo).
    virtual void writeText(std::string_view text) = 0;
    // Sounds the console bell.
    virtual void bell() = 0;
    // Shows what is buffered now; for a wait that is no key wait (a key wait does it itself).
    virtual void flush() {}
};

}  // namespace agendum
