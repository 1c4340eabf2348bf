#pragma once
#include <string>

#include "platform/console/ansi_encoder.h"
#include "platform/console/screen_console.h"
#include "platform/terminal/cursor_query.h"

namespace agendum {

// The real terminal: a Screen is the layout, and the AnsiEncoder turns each change it reports
// into bytes for standard output, buffered until flush(). Row 1, column 1 answers 7: the pair 7
// on 0 is the terminal's own colours.
class TerminalConsole : public ScreenConsole {
public:
    TerminalConsole(const TerminalTraits& traits, const CursorStart& start);
    ~TerminalConsole() override;
    // Writes what is buffered; done before every wait for input and at the end. A terminal that
    // takes nothing is waited for beside the signal wake-up, so a SIGTERM still ends the run.
    void flush() override;
    bool movesCursor() const override { return encoder_.traits().sequences; }
    void cursorFound(int row, int column) override;
    bool asksCursorAfterStop() const override { return encoder_.traits().scrollRegion; }
    const NarrowCharacterSet* characterSet() const override { return encoder_.characterSet(); }

private:
    void writePending(bool mayThrow);

    AnsiEncoder encoder_;
};

// The traits of standard output as this process's environment describes it.
TerminalTraits standardOutputTraits(bool outputIsTerminal);

}  // namespace agendum
