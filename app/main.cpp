#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <string_view>

#include <unistd.h>

#include "app/start_up.h"
#include "app/views.h"
#include "platform/console/ansi_encoder.h"
#include "platform/files/linux_system.h"
#include "platform/run_error.h"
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
    "  BACKGROUND  colour of the boxes' background, 0 to 15 (8 to 15 show as\n"
    "              0 to 7), or R for random\n"
    "  SOUND       S plays an alert tune at the start; any other word is silent\n"
    "  FILE        the reminder file, the fourth word whole (quote a name with\n"
    "              blanks); it must exist (an empty file will do)\n"
    "\n"
    "No words means: R R S DATES.{X}. Give no words or all four; words after the\n"
    "fourth are ignored.\n"
    "  --help     show this summary (also -h)\n"
    "  --version  show the version\n"
    "Exit status: 0 after a normal end, 2 for an unknown option, the error's number\n"
    "after an error report (53 for \"File not found\"), 130 after *Break*.\n"
    "\n"
    "Read-only views (nothing is written; no menu, no wait; FILE as above):\n"
    "  --upcoming[=DAYS] [FILE]  the reminders due on each of DAYS days (1 to 366,\n"
    "                            default 7), today first\n"
    "  --ics [FILE]              the file as an iCalendar (RFC 5545) calendar\n"
    "  --check [FILE]            the lines the program refuses or misreads and the\n"
    "                            records no add dialogue writes; status 1 when any\n"
    "For every new shell: agendum --upcoming=1 ~/reminders.txt\n"
    "See agendum(1) for the dialogue and the file format.\n";

// Prints text on standard output; a text that could not be written all ends with status 1.
int printText(const char* text) {
    const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
    if (written) return 0;
    std::fprintf(stderr, "agendum: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
}

// Room set aside at the start for the out-of-memory report. The first allocation that fails gives it back
// and throws, so that the exception itself, the unwinding and the report find memory. Taken with
// malloc: even a failing nothrow new needs memory for the exception it throws inside.
constexpr std::size_t reserveBytes = 128 * 1024;
void* memoryReserve = nullptr;

void releaseReserve() {
    std::free(memoryReserve);
    memoryReserve = nullptr;
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

// False when there is not even room for the reserve.
bool setAsideMemory() {
    memoryReserve = std::malloc(reserveBytes);
    if (memoryReserve) std::set_new_handler(releaseReserve);
    return memoryReserve != nullptr;
}

constexpr const char* outOfMemoryLine = "agendum: Out of memory (error 7)\n";
constexpr int outOfMemoryStatus = static_cast<int>(agendum::ErrorNumber::OutOfMemory);

// The status of a usage error.
constexpr int usageStatus = 2;

// A first word that starts with "--" and is no option the program knows (the views' words are
// taken before this is asked): one line on standard error and status 2, no report.
bool isUnknownOption(int argc, char** argv) {
    if (argc < 2) return false;
    const std::string_view first = argv[1];
    return first.starts_with("--") && first != "--help" && first != "--version";
}

// A read-only view: its text on standard output, a fault as one line on standard error, the
// exit status its own (2 for words it does not take). Kept out of main: inlined, its locals made
// main's frame 29 KB, every page of which the stack-clash protection touches at every start.
[[gnu::noinline]] int runViewCommand(const agendum::ViewWords& words, int argc, char** argv) {
    if (!words.request) {
        std::fprintf(stderr, "agendum: %s\n", words.usageFault.c_str());
        return 2;
    }
    agendum::LinuxSystem system(argc, argv);
    const agendum::TerminalEnvironment environment{std::getenv("TERM"), std::getenv("NO_COLOR"), std::getenv("LC_ALL"),
                                                   std::getenv("LC_CTYPE"), std::getenv("LANG")};
    // Straight to the descriptor: through the C library's buffer each part would be two writes.
    agendum::ViewOutput out([](std::string_view bytes) { return agendum::writeFully(STDOUT_FILENO, bytes); });
    return agendum::runView(*words.request, system, agendum::localeIsUtf8(environment), out,
                            [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
}

}  // namespace

int main(int argc, char** argv) {
    agendum::openMissingStandardStreams();
    // The read-only views, before anything else takes the words; they know their own options.
    if (const auto words = agendum::viewWords(argc, argv)) return runViewCommand(*words, argc, argv);
    if (isUnknownOption(argc, argv)) {
        std::fprintf(stderr, "agendum: unknown option '%s' (agendum --help lists the options)\n", argv[1]);
        return usageStatus;
    }
    // The two extensions answer only when typed as the single word, in lower case (-h as --help).
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return printText(usageText);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return printText("AGENDUM 2.1\n");
    if (!setAsideMemory()) {
        std::fputs(outOfMemoryLine, stderr);
        return outOfMemoryStatus;
    }
    agendum::RunEnd end;
    std::string failureNote;
    std::vector<std::string> notes;
    try {
        agendum::SignalHandlers signals;
        agendum::TerminalMode mode;
        const agendum::TerminalTraits traits = agendum::standardOutputTraits(mode.outputIsTerminal());
        // Where the cursor stands is asked before anything is printed, and only where the answer
        // can come back: a dumb terminal would show the question.
        const agendum::CursorStart start = agendum::queryCursorStart(traits.sequences && mode.inputIsTerminal());
        agendum::TerminalConsole console(traits, start);
        agendum::TerminalKeyboard keyboard(mode, console, start);
        // The tune's pauses and the lock's wait watch the keyboard.
        agendum::SpeakerTone tone(&keyboard);
        agendum::LinuxSystem system(argc, argv, &keyboard);
        agendum::Platform io{console, keyboard, tone, system};
        end = agendum::runProgram(io, &failureNote);
        notes = system.takeNotes();
    } catch (const std::bad_alloc&) {
        // Too little memory to set up the terminal or the run: the terminal is back in its mode as
        // the try unwinds, and the line and the status say what happened, without a report.
        std::fputs(outOfMemoryLine, stderr);
        return outOfMemoryStatus;
    }
    // The terminal is back in its own mode and colours: after a fatal report, one line for the
    // person at it. A run ended by SIGTERM or SIGHUP ends by that signal.
    if (!failureNote.empty())
        std::fprintf(stderr, "agendum: %.*s\n", static_cast<int>(failureNote.size()), failureNote.data());
    for (const std::string& note : notes) std::fprintf(stderr, "agendum: %s\n", note.c_str());
    if (end.signalNumber != 0) agendum::endBySignal(end.signalNumber);
    return end.exitStatus;
}
