#include "platform/terminal/terminal_mode.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/terminal/signals.h"

namespace agendum {

static_assert(sizeof(termios) <= 128, "savedTermios_ must hold a termios");

TerminalMode::TerminalMode() {
    inputIsTerminal_ = isatty(STDIN_FILENO) == 1;
    outputIsTerminal_ = isatty(STDOUT_FILENO) == 1;
    if (!inputIsTerminal_) return;

    termios original{};
    if (tcgetattr(STDIN_FILENO, &original) != 0) return;
    std::memcpy(savedTermios_, &original, sizeof original);
    saved_ = true;

    termios raw = original;
    // No signal keys: Ctrl-C arrives as the key 3, in order with the others, and the key waits
    // decide what it means; Ctrl-Z and Ctrl-\ are ordinary keys too.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN | ISIG);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    setTerminalModes(&original, &raw);
    // TCSANOW keeps the keys typed before the start for the program to read.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        setTerminalModes(nullptr, nullptr);
        saved_ = false;
    }
}

TerminalMode::~TerminalMode() {
    if (!saved_) return;
    termios original{};
    std::memcpy(&original, savedTermios_, sizeof original);
    // TCSADRAIN lets the output already written reach the terminal in raw mode first; after a
    // SIGTERM or SIGHUP a terminal nobody reads would never drain.
    const int when = endRequested() ? TCSANOW : TCSADRAIN;
    while (tcsetattr(STDIN_FILENO, when, &original) != 0 && errno == EINTR) {}
    setTerminalModes(nullptr, nullptr);
}

}  // namespace agendum
