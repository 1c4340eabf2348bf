#include "app/start_up.h"
#include "platform/posix_system.h"
#include "platform/speaker_tone.h"
#include "platform/terminal_console.h"
#include "platform/terminal_keyboard.h"
#include "platform/terminal_mode.h"

int main(int argc, char** argv) {
    int endingSignal = 0;
    {
        agendum::TerminalMode mode;
        agendum::TerminalConsole console(mode);
        agendum::TerminalKeyboard keyboard(mode, console);
        agendum::SpeakerTone tone;
        agendum::PosixSystem system(argc, argv);
        agendum::Platform io{console, keyboard, tone, system};
        endingSignal = agendum::runProgram(io);
    }
    // The terminal is back as it was; a run ended by SIGTERM or SIGHUP ends by that signal.
    if (endingSignal != 0) agendum::endBySignal(endingSignal);
    return 0;
}
