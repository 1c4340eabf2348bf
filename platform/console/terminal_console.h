#pragma once
#include <string>

#include "platform/console/ansi_encoder.h"
#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/terminal/cursor_query.h"

namespace agendum {

// The real terminal: a Screen is the layout, and the AnsiEncoder turns each change it reports
// into bytes for standard output, buffered until flush(). Row 1, column 1 answers 7: the pair 7
// on 0 is the terminal's own colours.
class TerminalConsole : public Console {
public:
    TerminalConsole(const TerminalTraits& traits, const CursorStart& start);
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;
    void printText(std::string_view text) override;
    void printLine(std::string_view text) override;
    void tabTo(float column) override;
    void printColumns(std::span<const std::string_view> texts, std::span<const float> tabColumns,
                      bool lineEnd) override;
    void setColours(float foreground, float background) override;
    int cellAttribute(float row, float column) override;
    int cursorRow() const override;
    int cursorColumn() const override;
    void moveCursor(int row, int column) override;
    void writeText(std::string_view text) override;
    void bell() override;
    // Writes what is buffered; done before every wait for input and at the end.
    void flush() override;

private:
    Screen screen_;
    AnsiEncoder encoder_;
};

// The traits of standard output as this process's environment describes it.
TerminalTraits standardOutputTraits(bool outputIsTerminal);

}  // namespace agendum
