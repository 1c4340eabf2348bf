#pragma once
#include <string>

#include "platform/console.h"
#include "platform/screen.h"
#include "platform/terminal_mode.h"

namespace agendum {

// The real terminal: a Screen is the layout, and each change it reports goes out as UTF-8 (or
// CP437 bytes on a terminal that is not UTF-8), SGR colours and CR LF, buffered until flush().
// No escape sequence is written when standard output is not a terminal, no colour when NO_COLOR
// is set. Row 1, column 1 answers with an attribute that stands for the terminal's own colours.
class TerminalConsole : public Console, private ScreenObserver {
public:
    explicit TerminalConsole(TerminalMode& mode);
    ~TerminalConsole() override;
    void printText(std::string_view text) override;
    void printLine(std::string_view text) override;
    void tabTo(float column) override;
    void setColours(float foreground, float background) override;
    int cellAttribute(float row, float column) override;
    int cursorRow() const override;
    int cursorColumn() const override;
    void moveCursor(int row, int column) override;
    void bell() override;
    // Writes what is buffered; done before every wait for input and at the end.
    void flush();

private:
    void cellWritten(int row, int column, unsigned char code, unsigned char attribute) override;
    void lineEnded(bool scrolled) override;
    void bellRung() override;
    void cursorMoved(int row, int column) override;
    void coloursChanged(int foreground, int background) override;

    TerminalMode& mode_;
    Screen screen_;
    std::string pending_;
};

}  // namespace agendum
