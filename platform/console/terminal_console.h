#pragma once
#include <chrono>
#include <string>

#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/terminal/terminal_mode.h"

namespace agendum {

// The real terminal: a Screen is the layout, and each change it reports goes out as UTF-8 (or
// ASCII with "?" when the locale names another codeset), SGR colours and CR LF, buffered until
// flush(). No escape sequence is written when standard output is not a terminal, no colour when
// NO_COLOR is set. Row 1, column 1 answers 7: the pair 7 on 0 is the terminal's own colours.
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
    void writeText(std::string_view text) override;
    void bell() override;
    // Writes what is buffered; done before every wait for input and at the end.
    void flush() override;
    // Keys typed before the start that arrived while the cursor position was asked for; the
    // keyboard reads them before anything else.
    std::string takeEarlyInput();
    // Removes from bytes read as keys the terminal's answer to the cursor-position question when
    // it came too late for the start (a slow link); otherwise it would read as a key.
    void dropLateCursorAnswer(std::string& bytes);

private:
    void cellWritten(int row, int column, unsigned char code, unsigned char attribute) override;
    void cellsWritten(int row, int column, std::string_view codes, unsigned char attribute) override;
    void lineEnded(bool scrolled) override;
    void bellRung() override;
    void cursorMoved(int row, int column) override;
    void coloursChanged(int foreground, int background) override;

    void appendGlyph(unsigned char code);
    void sendColours(unsigned char attribute);

    TerminalMode& mode_;
    bool terminal_;
    bool colour_;
    bool utf8_;
    std::string earlyInput_;
    // Until when an answer to the cursor-position question that timed out is still expected.
    std::chrono::steady_clock::time_point lateAnswerUntil_{};
    Screen screen_;
    std::string pending_;
    // The attribute whose colours the terminal shows now; 7 is its own colours.
    unsigned char sentAttribute_ = 7;
    bool coloursSent_ = false;
    // The model row the terminal's cursor stands on, for relative moves.
    int terminalRow_ = 1;
};

}  // namespace agendum
