#include "app/start_up.h"

#include <new>
#include <stdexcept>

#include "app/daily_pass.h"
#include "app/main_menu.h"
#include "app/fatal_report.h"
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
    for (const std::string& note : unreadLinesNotes(program.files, program.settings.reminderFileName))
        io.system.addNote(note);
    rewriteFromScratch(program.files, io, program.settings.reminderFileName, true);
}

int runProgram(Platform& io, std::string* failureNote) {
    const auto report = [&io, failureNote](const RunError& error) {
        fatalReport(io, error);
        if (failureNote) *failureNote = agendum::failureNote(error);
    };
    try {
        // The program's files and lock are closed as the inner try unwinds, before a report waits.
        try {
            Program program{io};
            startUp(program);
            mainMenu(program);
        } catch (const RunError& error) {
            report(error);
        } catch (const std::bad_alloc&) {
            // Whatever needed the memory is given back as the try unwinds, so the report has room.
            report(runError(ErrorNumber::OutOfMemory, "a text needed more memory than the program may use"));
        } catch (const std::length_error&) {
            report(runError(ErrorNumber::OutOfStringSpace, "a text grew longer than a text may be"));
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
