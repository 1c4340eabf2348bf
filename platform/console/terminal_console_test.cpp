#include "platform/console/terminal_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/terminal/cursor_query.h"
#include "platform/terminal/terminal_mode.h"
#include "tests/support/terminal_child.h"

namespace agendum {
namespace {

TEST(TerminalConsole, OutputWaitsForFlush) {
    const ChildRun run = runInChild(true, {}, [] {
        TerminalMode mode;
        TerminalConsole console(standardOutputTraits(mode.outputIsTerminal()), queryCursorStart(true));
        console.printText("abc");
        if (write(STDOUT_FILENO, "|", 1) != 1) return "write failed";
        console.flush();
        if (write(STDOUT_FILENO, "|", 1) != 1) return "write failed";
        return "";
    }, "\x1b[3;1R");
    // The scroll region of the 25-row terminal is set at the start and taken off at the end.
    EXPECT_EQ(afterQuestion(run.output), "|\x1b" "7\x1b[1;24r\x1b" "8abc|\x1b" "7\x1b[r\x1b" "8");
}

// Another program may have left the shared terminal descriptor non-blocking: a full output
// buffer must make the console wait, not drop the rest of the screen.
TEST(TerminalConsole, NonBlockingOutputLosesNothing) {
    const std::string row(70, 'r');
    constexpr int rows = 3000;
    const ChildRun run = runInChild(false, {}, [&] {
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 4096);
        fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
        {
            TerminalMode mode;
            TerminalConsole console(standardOutputTraits(mode.outputIsTerminal()), CursorStart{});
            for (int i = 0; i < rows; ++i) console.printLine(row);
        }
        fcntl(STDOUT_FILENO, F_SETFL, flags);
        return std::string();
    });
    std::string expected;
    for (int i = 0; i < rows; ++i) expected += row + "\n";
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.output.size(), expected.size());
    EXPECT_TRUE(run.output == expected);
}

}  // namespace
}  // namespace agendum
