#include "platform/terminal/cursor_query.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/screen_size.h"
#include "platform/terminal/descriptors.h"

namespace agendum {

namespace {

constexpr int cursorAnswerMilliseconds = 250;
// How long after the start an answer that missed that wait is still taken for one, not for keys.
constexpr int lateAnswerSeconds = 5;

// The answer ESC [ row ; column R within bytes, with where it starts and ends.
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

}  // namespace

CursorStart queryCursorStart(bool ask) {
    CursorStart start;
    if (!ask) return start;
    writeFully(STDOUT_FILENO, cursorQuestion);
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
            // Bytes around the answer are keys typed ahead.
            start.typedAhead = bytes.substr(0, answer->start) + bytes.substr(answer->end);
            // The model's rows are the terminal's bottom 25, so both scroll at the same line end.
            start.row = std::clamp(answer->row - std::max(0, terminalRows(STDOUT_FILENO) - screenRows), 1, screenRows);
            start.column = std::clamp(answer->column, 1, screenColumns + 1);
            start.answered = true;
            return start;
        }
    }
    start.typedAhead = bytes;
    start.lateAnswerUntil = std::chrono::steady_clock::now() + std::chrono::seconds(lateAnswerSeconds);
    return start;
}

}  // namespace agendum
