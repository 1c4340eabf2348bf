#include "app/start_up.h"

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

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
    program.settings = parseCommandLine(io.system.commandLineWords(), program.random);

    // A missing reminder file ends the run here, before the scratch file is emptied.
    openRewritePass(program.files, io, program.settings.reminderFileName);
    program.today = computeDayContext(io.system.dateText());

    showStartScreen(program);
    dailyPass(program);
    for (const std::string& note : unreadLinesNotes(program.files, program.settings.reminderFileName))
        io.system.addNote(note);
    rewriteFromScratch(program.files, io, program.settings.reminderFileName, true);
}

namespace {

// The status after the break report, as shells give a program ended by Ctrl-C.
constexpr int breakStatus = 130;

// name as one word of a shell command line, quoted where it needs it.
std::string shellWord(std::string_view name) {
    if (!name.empty() &&
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/+-") ==
            std::string_view::npos)
        return std::string(name);
    std::string word = "'";
    for (const char c : name) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// startUp and the menu. A missing reminder file's note says how to make it, with the name as it
// was typed (found without regard to case all the same), unless something that is no ordinary
// file stands there, such as a link to nothing.
void runPasses(Program& program) {
    try {
        startUp(program);
        mainMenu(program);
    } catch (RunError& error) {
        const RunSettings& settings = program.settings;
        if (error.number != ErrorNumber::FileNotFound || settings.typedFileName.empty() ||
            !program.io.system.nothingAt(settings.reminderFileName))
            throw;
        if (error.detail.empty()) error.detail = settings.reminderFileName + ": no such file";
        const std::string& name = settings.typedFileName;
        error.detail += "; make it first (an empty file will do): touch ";
        error.detail += (name.front() == '-' ? "-- " : "") + shellWord(name);
        throw;
    }
}

}  // namespace

RunEnd runProgram(Platform& io, std::string* failureNote) {
    RunEnd end;
    const auto report = [&io, &end, failureNote](const RunError& error) {
        end.exitStatus = static_cast<int>(error.number);
        fatalReport(io, error);
        if (failureNote) *failureNote = agendum::failureNote(error);
    };
    try {
        // The program's files and lock are closed as the inner try unwinds, before a report waits.
        try {
            Program program{io};
            runPasses(program);
        } catch (const RunError& error) {
            report(error);
        } catch (const std::bad_alloc&) {
            // Whatever needed the memory is given back as the try unwinds, so the report has room.
            report(runError(ErrorNumber::OutOfMemory, "a text needed more memory than the program may use"));
        } catch (const std::length_error&) {
            report(runError(ErrorNumber::OutOfStringSpace, "a text grew longer than a text may be"));
        } catch (const BreakRequested&) {
            end.exitStatus = breakStatus;
            breakReport(io);
        } catch (const ProgramEnd&) {
        }
    } catch (const SignalReceived& signal) {
        // Also during a report's key wait, which takes a break or the end of the input as its key.
        return RunEnd{0, signal.signalNumber};
    } catch (const std::bad_alloc&) {
        // Too little memory even for the report: the status still says it, and the note, which
        // fits now that everything is given back.
        const RunError error = runError(ErrorNumber::OutOfMemory);
        if (failureNote) *failureNote = agendum::failureNote(error);
        return RunEnd{static_cast<int>(error.number), 0};
    }
    return end;
}

}  // namespace agendum
