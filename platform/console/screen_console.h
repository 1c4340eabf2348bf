#pragma once
#include "platform/console/console.h"
#include "platform/console/screen.h"

namespace agendum {

// A Console whose every operation is the Screen model's: the real terminal and the memory twin
// differ only in whom the Screen reports its changes to.
class ScreenConsole : public Console {
public:
    ScreenConsole(int cursorRow, int cursorColumn, unsigned char attribute)
        : screen_(cursorRow, cursorColumn, attribute) {}
    // The screen reports to the object that made it, so it stays where it was made.
    ScreenConsole(const ScreenConsole&) = delete;
    ScreenConsole& operator=(const ScreenConsole&) = delete;

    void printText(std::string_view text) override { screen_.printText(text); }
    void printLine(std::string_view text) override { screen_.printLine(text); }
    void tabTo(float column) override { screen_.tabTo(column); }
    void printColumns(std::span<const std::string_view> texts, std::span<const float> tabColumns,
                      bool lineEnd) override {
        screen_.printColumns(texts, tabColumns, lineEnd);
    }
    void setColours(float foreground, float background) override { screen_.setColours(foreground, background); }
    int cellAttribute(float row, float column) override { return screen_.cellAttribute(row, column); }
    int cursorRow() const override { return screen_.cursorRow(); }
    int cursorColumn() const override { return screen_.cursorColumn(); }
    void moveCursor(int row, int column) override { screen_.moveCursor(row, column); }
    void writeText(std::string_view text) override { screen_.writeText(text); }
    void bell() override { screen_.bell(); }

protected:
    Screen screen_;
};

}  // namespace agendum
