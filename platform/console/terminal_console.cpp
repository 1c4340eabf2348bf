#include "platform/console/terminal_console.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/terminal/descriptors.h"
#include "platform/terminal/signals.h"

namespace agendum {

namespace {

// A scroll region needs the cursor's row: on row 25 below it, line ends would not scroll at all.
TerminalTraits withRegionWhereKnown(TerminalTraits traits, const CursorStart& start) {
    traits.scrollRegion = traits.scrollRegion && start.answered;
    return traits;
}

}  // namespace

TerminalConsole::TerminalConsole(const TerminalTraits& traits, const CursorStart& start)
    : ScreenConsole(start.row, start.column, ownColours),
      encoder_(screen_, withRegionWhereKnown(traits, start), [](std::string_view bytes) { writeOutput(bytes); }) {
    useOwnTerminalOutput(true);
    screen_.setObserver(&encoder_);
    encoder_.start(start.row == Screen::rows);
    // A stop or an abrupt end takes the scroll region off. Going on after a stop sets it again and
    // brings the cursor back into the text area, as the start does from row 25; the shell's lines
    // may have left it elsewhere than the model has it, so the terminal is asked where it is
    // (cursorFound takes the answer).
    if (encoder_.traits().scrollRegion) {
        const std::string again = std::string(AnsiEncoder::scrollRegionOn) + std::string(AnsiEncoder::intoTextArea) +
                                  std::string(cursorQuestion);
        setTerminalBytes(AnsiEncoder::scrollRegionOff, again);
    }
}

TerminalConsole::~TerminalConsole() {
    setTerminalBytes({}, {});
    encoder_.finish();
    // After a SIGTERM on a terminal nobody reads, what it does not take is dropped.
    writePending(false);
    useOwnTerminalOutput(false);
}

void TerminalConsole::flush() { writePending(true); }

void TerminalConsole::cursorFound(int row, int column) {
    // Only a region's terminal is asked, and it has the model's 25 rows; after going on its cursor
    // is in the text area.
    if (!encoder_.traits().scrollRegion) return;
    const int modelRow = std::clamp(row, 1, Screen::textRows);
    encoder_.terminalRowIs(modelRow);
    // The move the screen reports is to the column the cursor is in already.
    screen_.moveCursor(modelRow, std::clamp(column, 1, Screen::columns));
}

void TerminalConsole::writePending(bool mayThrow) {
    if (encoder_.bytes().empty()) return;
    // Taken before the write, which may throw: what a stalled terminal did not take is not sent twice.
    const std::string_view bytes = encoder_.bytes();
    encoder_.clear();
    writeOutput(bytes, mayThrow);
}

TerminalTraits standardOutputTraits(bool outputIsTerminal) {
    TerminalEnvironment environment;
    environment.term = std::getenv("TERM");
    environment.noColor = std::getenv("NO_COLOR");
    environment.lcAll = std::getenv("LC_ALL");
    environment.lcCtype = std::getenv("LC_CTYPE");
    environment.lang = std::getenv("LANG");
    // The locale is looked at on its own, so the program's own (the C locale) stays as it is, and
    // only where its character set decides anything.
    std::string codeset;
    if (localeCodesetMatters(environment)) {
        if (const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
            locale != static_cast<locale_t>(0)) {
            codeset = nl_langinfo_l(CODESET, locale);
            freelocale(locale);
            environment.codeset = codeset.c_str();
        }
    }
    return terminalTraits(outputIsTerminal, terminalRows(STDOUT_FILENO), environment);
}

}  // namespace agendum
