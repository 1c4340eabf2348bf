#include "platform/console/terminal_console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/cp437.h"

namespace agendum {

namespace {

constexpr std::size_t flushThreshold = 1 << 16;
constexpr int cursorAnswerMilliseconds = 250;
// How long after the start an answer that missed that wait is still taken for one, not for keys.
constexpr int lateAnswerSeconds = 5;
constexpr unsigned char ownColours = 7;  // the pair 7 on 0

// UTF-8 unless LC_ALL, LC_CTYPE or LANG (the first one set) names another codeset.
bool localeIsUtf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string locale(value);
        const std::size_t dot = locale.find('.');
        if (dot == std::string::npos) return true;  // "C", "POSIX", "en_US": no codeset named
        std::string codeset;
        for (char character : locale.substr(dot + 1, locale.find('@', dot) - dot - 1)) {
            if (character != '-' && character != '_') codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
        }
        return codeset == "utf8";
    }
    return true;
}

bool noColourWanted() {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && *value != '\0';
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A descriptor left non-blocking by another program: wait until it takes more.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return;
            continue;
        }
        if (written <= 0) return;  // a terminal that has gone away takes nothing more
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The answer ESC [ row ; column R in bytes, with where it starts and ends.
struct CursorAnswer {
    int row, column;
    std::size_t start, end;
};

std::optional<CursorAnswer> findCursorAnswer(const std::string& bytes) {
    for (std::size_t start = bytes.find("\x1b["); start != std::string::npos; start = bytes.find("\x1b[", start + 1)) {
        std::size_t at = start + 2;
        int numbers[2] = {0, 0};
        bool complete = true;
        for (int i = 0; i < 2 && complete; ++i) {
            const std::size_t digits = at;
            while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) && at - digits < 6) {
                numbers[i] = numbers[i] * 10 + (bytes[at] - '0');
                ++at;
            }
            const char expected = i == 0 ? ';' : 'R';
            complete = at > digits && at < bytes.size() && bytes[at] == expected;
            ++at;
        }
        if (complete) return CursorAnswer{numbers[0], numbers[1], start, at};
    }
    return std::nullopt;
}

// Asks the terminal where its cursor is. Bytes around the answer are keys typed ahead.
std::optional<std::pair<int, int>> askCursorPosition(std::string& typedAhead) {
    writeAll(STDOUT_FILENO, "\x1b[6n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cursorAnswerMilliseconds);
    std::string bytes;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(input.revents & POLLIN)) break;
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (const auto answer = findCursorAnswer(bytes)) {
            typedAhead += bytes.substr(0, answer->start) + bytes.substr(answer->end);
            return std::pair(answer->row, answer->column);
        }
    }
    typedAhead += bytes;
    return std::nullopt;
}

int terminalRows() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_row;
}

// The PC colour order (black, blue, green, cyan, red, magenta, brown, grey) in ECMA-48 numbers.
constexpr int ecmaColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

TerminalConsole::TerminalConsole(TerminalMode& mode)
    : mode_(mode),
      terminal_(mode.outputIsTerminal()),
      colour_(terminal_ && !noColourWanted()),
      utf8_(localeIsUtf8()) {
    // Without an answer the program starts on the bottom row of the text area.
    int row = Screen::textRows;
    int column = 1;
    if (terminal_ && mode_.inputIsTerminal()) {
        if (const auto position = askCursorPosition(earlyInput_)) {
            // The model's rows are the terminal's bottom 25, so both scroll at the same line end.
            const int rows = terminalRows();
            row = std::clamp(position->first - std::max(0, rows - Screen::rows), 1, Screen::rows);
            column = std::clamp(position->second, 1, Screen::columns + 1);
        } else {
            lateAnswerUntil_ = std::chrono::steady_clock::now() + std::chrono::seconds(lateAnswerSeconds);
        }
    }
    screen_ = Screen(row, column, ownColours);
    terminalRow_ = screen_.cursorRow();
    screen_.setObserver(this);
}

TerminalConsole::~TerminalConsole() {
    if (coloursSent_) pending_ += "\x1b[0m";
    flush();
}

void TerminalConsole::printText(std::string_view text) { screen_.printText(text); }
void TerminalConsole::printLine(std::string_view text) { screen_.printLine(text); }
void TerminalConsole::tabTo(float column) { screen_.tabTo(column); }
void TerminalConsole::setColours(float foreground, float background) { screen_.setColours(foreground, background); }
int TerminalConsole::cellAttribute(float row, float column) { return screen_.cellAttribute(row, column); }
int TerminalConsole::cursorRow() const { return screen_.cursorRow(); }
int TerminalConsole::cursorColumn() const { return screen_.cursorColumn(); }
void TerminalConsole::moveCursor(int row, int column) { screen_.moveCursor(row, column); }
void TerminalConsole::writeText(std::string_view text) { screen_.writeText(text); }
void TerminalConsole::bell() { screen_.bell(); }

void TerminalConsole::flush() {
    if (pending_.empty()) return;
    writeAll(STDOUT_FILENO, pending_);
    pending_.clear();
}

std::string TerminalConsole::takeEarlyInput() { return std::exchange(earlyInput_, std::string()); }

void TerminalConsole::dropLateCursorAnswer(std::string& bytes) {
    if (lateAnswerUntil_ == std::chrono::steady_clock::time_point{}) return;
    if (std::chrono::steady_clock::now() > lateAnswerUntil_) {
        lateAnswerUntil_ = {};
        return;
    }
    if (const auto answer = findCursorAnswer(bytes)) {
        bytes.erase(answer->start, answer->end - answer->start);
        lateAnswerUntil_ = {};
    }
}

void TerminalConsole::appendGlyph(unsigned char code) {
    // Printable ASCII is itself in code page 437, in UTF-8 and in ASCII alike.
    if (code >= 32 && code < 127) {
        pending_ += static_cast<char>(code);
    } else if (utf8_) {
        appendUtf8(pending_, unicodeOf(code));
    } else {
        // ASCII has the printable codes only; code 0 is a blank like everywhere else.
        pending_ += code == 0 ? ' ' : '?';
    }
}

void TerminalConsole::sendColours(unsigned char attribute) {
    if (!colour_ || attribute == sentAttribute_) return;
    const int foreground = attribute & 15;
    const int background = (attribute >> 4) & 7;
    pending_ += "\x1b[0";
    // The terminal's own colours stay its own: SGR 0 gives them back exactly.
    if (foreground != (ownColours & 15) || background != 0) {
        pending_ += ';';
        pending_ += std::to_string((foreground >= 8 ? 90 : 30) + ecmaColour[foreground & 7]);
        pending_ += ';';
        pending_ += std::to_string(40 + ecmaColour[background]);
    }
    if (attribute & 128) pending_ += ";5";
    pending_ += 'm';
    sentAttribute_ = attribute;
    coloursSent_ = true;
}

void TerminalConsole::cellWritten(int row, int, unsigned char code, unsigned char attribute) {
    if (attribute != sentAttribute_) sendColours(attribute);
    appendGlyph(code);
    terminalRow_ = row;
    if (pending_.size() >= flushThreshold) flush();
}

void TerminalConsole::cellsWritten(int row, int, std::string_view codes, unsigned char attribute) {
    if (attribute != sentAttribute_) sendColours(attribute);
    const bool plainAscii = std::all_of(codes.begin(), codes.end(), [](char c) { return c >= 32 && c < 127; });
    if (plainAscii) {
        pending_ += codes;
    } else {
        for (unsigned char code : codes) appendGlyph(code);
    }
    terminalRow_ = row;
    if (pending_.size() >= flushThreshold) flush();
}

void TerminalConsole::lineEnded(bool) {
    if (terminal_) {
        // A row the terminal scrolls in is blank in the colours sent last: make them the current ones.
        sendColours(screen_.attribute());
        pending_ += "\r\n";
    } else {
        pending_ += '\n';
    }
    terminalRow_ = screen_.cursorRow();
    if (pending_.size() >= flushThreshold) flush();
}

void TerminalConsole::bellRung() {
    if (terminal_) pending_ += '\a';
}

void TerminalConsole::cursorMoved(int row, int column) {
    if (!terminal_) return;
    const int rows = row - terminalRow_;
    if (rows < 0) pending_ += "\x1b[" + std::to_string(-rows) + "A";
    if (rows > 0) pending_ += "\x1b[" + std::to_string(rows) + "B";
    // Column 81 is the full row, whose cursor the terminal shows in column 80.
    pending_ += "\x1b[" + std::to_string(std::min(column, Screen::columns)) + "G";
    terminalRow_ = row;
}

void TerminalConsole::coloursChanged(int, int) {}

}  // namespace agendum
