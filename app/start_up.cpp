#include "app/start_up.h"

#include "app/daily_pass.h"
#include "app/main_menu.h"
#include "platform/fatal_report.h"
#include "platform/run_error.h"
#include "store/rewrite.h"

namespace agendum {

void startUp(Program& program) {
    Platform& io = program.io;

    // Nothing is printed and no file is opened before the settings are known.
    program.savedColours = readSavedColours(io.console);
    program.random.seedRandom(io.system.clockSeconds());
    program.settings = parseCommandLine(io.system.commandLineText(), program.random);

    // A missing reminder file ends the run here, before the scratch file is emptied.
    openRewritePass(program.files, io, program.settings.reminderFileName);
    program.today = computeDayContext(io.system.dateText());

    showStartScreen(program);
    dailyPass(program);
    rewriteFromScratch(program.files, io, program.settings.reminderFileName, true);
}

int runProgram(Platform& io, std::string* failureNote) {
    try {
        // The program's files and lock are closed as the inner try unwinds, before a report waits.
        try {
            Program program{io};
            startUp(program);
            mainMenu(program);
        } catch (const RunError& error) {
            fatalReport(io, error);
            if (failureNote) *failureNote = agendum::failureNote(error);
        } catch (const BreakRequested&) {
            breakReport(io);
        } catch (const ProgramEnd&) {
        }
    } catch (const SignalReceived& signal) {
        // Also during a report's key wait, which takes a break or the end of the input as its key.
        return signal.signalNumber;
    }
    return 0;
}

}  // namespace agendum
