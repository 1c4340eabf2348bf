#include "app/fatal_report.h"

#include <string>

namespace agendum {

namespace {

constexpr std::string_view moduleName = "AGENDUM ";  // filled up to 8 characters
constexpr double pauseSeconds = 0.25;

// The end of both reports: an empty row, the prompt, a short pause and one fresh key.
void awaitAnyKey(Platform& io) {
    if (!io.keyboard.interactive()) return;
    io.console.printLine("");
    io.console.printText("Hit any key to return to system");
    // Not flushed before the pause: the prompt appears once a key counts, as a key pressed
    // during the pause is dropped with the type-ahead.
    try {
        io.tone.waitUntil(io.tone.clockNow() + pauseSeconds);
        flushKeyboard(io.keyboard);
        waitForKey(io.keyboard);
    } catch (const BreakRequested&) {
        // Ctrl-C answers the prompt as a key would.
    } catch (const ProgramEnd&) {
        // So does the end of the input.
    }
    io.console.printLine("");
}

}  // namespace

void fatalReport(Platform& io, const RunError& error) {
    std::string line(errorMessage(static_cast<int>(error.number)));
    line += " in ";
    line += "module ";
    line += moduleName;
    line += " at address ";
    line += siteAddress(error);
    io.console.printLine("");
    io.console.printLine(line);
    awaitAnyKey(io);
}

void breakReport(Platform& io) {
    try {
        flushKeyboard(io.keyboard);
    } catch (const BreakRequested&) {
    } catch (const ProgramEnd&) {
    }
    // Right behind whatever the prompted input showed, even at the end of a row.
    io.console.writeText("*Break*");
    awaitAnyKey(io);
}

}  // namespace agendum
