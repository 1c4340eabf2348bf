#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/start_up.h"
#include "app/views.h"
#include "platform/console/ansi_encoder.h"
#include "platform/files/linux_system.h"
#include "platform/sound/speaker_tone.h"
#include "platform/console/terminal_console.h"
#include "platform/keyboard/terminal_keyboard.h"
#include "platform/terminal/cursor_query.h"
#include "platform/terminal/descriptors.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal_mode.h"

namespace {

constexpr const char* usageText =
    "Usage: agendum [FOREGROUND BACKGROUND SOUND FILE]\n"
    "Shows the reminders of FILE that are due today, drops expired one-time\n"
    "reminders from it, then offers a menu: A adds, R removes, D lists, any\n"
    "other key ends.\n"
    "\n"
    "  FOREGROUND  colour of the boxes' text, 0 to 31, or R for random\n"
    "  BACKGROUND  colour of the boxes' background, 0 to 15 (8 to 15 show as 0 to 7),\n"
    "              or R for random\n"
    "  SOUND       S plays an alert tune at the start; any other word is silent\n"
    "  FILE        the reminder file; it must exist (an empty file will do)\n"
    "\n"
    "No words means: R R S DATES.{X}\n"
    "  --help     show this summary\n"
    "  --version  show the version\n"
    "\n"
    "Read-only views (nothing is written; no menu, no wait; FILE as above):\n"
    "  agendum --upcoming[=DAYS] [FILE]  the reminders due on each of DAYS days\n"
    "                                    (1 to 366, default 7), today first\n"
    "  agendum --ics [FILE]              the file as an iCalendar (RFC 5545) calendar\n"
    "  agendum --check [FILE]            the lines the program refuses or misreads and\n"
    "                                    the records no add dialogue writes; status 1\n"
    "                                    when any\n"
    "For every new shell: agendum --upcoming=1 ~/reminders.txt\n"
    "See agendum(1) for the dialogue and the file format.\n";

// Prints text on standard output; a text that could not be written all ends with status 1.
int printText(const char* text) {
    const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
    if (written) return 0;
    std::fprintf(stderr, "agendum: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
}

// A read-only view: its text on standard output, a fault as one line on standard error, the
// exit status its own (2 for words it does not take).
int runViewCommand(const agendum::ViewWords& words, int argc, char** argv) {
    if (!words.request) {
        std::fprintf(stderr, "agendum: %s\n", words.usageFault.c_str());
        return 2;
    }
    agendum::LinuxSystem system(argc, argv);
    const agendum::TerminalEnvironment environment{std::getenv("TERM"), std::getenv("NO_COLOR"), std::getenv("LC_ALL"),
                                                   std::getenv("LC_CTYPE"), std::getenv("LANG")};
    agendum::ViewOutput out([](std::string_view bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
    });
    return agendum::runView(*words.request, system, agendum::localeIsUtf8(environment), out,
                            [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
}

}  // namespace

int main(int argc, char** argv) {
    agendum::openMissingStandardStreams();
    // The two extensions answer only when typed as the single word, in lower case.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return printText(usageText);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return printText("AGENDUM 2.1\n");
    // The read-only views, before anything else takes the words.
    if (const auto words = agendum::viewWords(argc, argv)) return runViewCommand(*words, argc, argv);
    int endingSignal = 0;
    std::string failureNote;
    {
        agendum::SignalHandlers signals;
        agendum::TerminalMode mode;
        const agendum::TerminalTraits traits = agendum::standardOutputTraits(mode.outputIsTerminal());
        // Where the cursor stands is asked before anything is printed, and only where the answer
        // can come back: a dumb terminal would show the question.
        const agendum::CursorStart start = agendum::queryCursorStart(traits.sequences && mode.inputIsTerminal());
        agendum::TerminalConsole console(traits, start);
        agendum::TerminalKeyboard keyboard(mode, console, start);
        agendum::SpeakerTone tone;
        agendum::LinuxSystem system(argc, argv);
        agendum::Platform io{console, keyboard, tone, system};
        endingSignal = agendum::runProgram(io, &failureNote);
    }
    // The terminal is back in its own mode and colours: after a fatal report, one line for the
    // person at it. A run ended by SIGTERM or SIGHUP ends by that signal.
    if (!failureNote.empty()) {
        failureNote = "agendum: " + failureNote + "\n";
        std::fwrite(failureNote.data(), 1, failureNote.size(), stderr);
    }
    if (endingSignal != 0) agendum::endBySignal(endingSignal);
    return 0;
}
