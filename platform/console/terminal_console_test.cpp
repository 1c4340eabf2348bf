#include "platform/console/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/run_error.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal_mode.h"
#include "tests/support/child_process.h"

namespace agendum {
namespace {

using Environment = std::vector<std::pair<const char*, const char*>>;

struct ChildRun {
    std::string output;  // what the child wrote before its report
    std::string report;  // what the body returned
    int status = -1;
    bool timedOut = false;
    termios finalTermios{};
};

// Runs body in a child whose standard input and output are a 25 x 80 pseudo-terminal (or a pipe
// and /dev/null). The child's output is collected; reply is typed once the cursor is asked for.
ChildRun runInChild(bool onTerminal, const Environment& environment, const std::function<std::string()>& body,
                    const std::string& reply = "") {
    ChildRun run;
    int master = -1;
    int slave = -1;
    int pipeFds[2] = {-1, -1};
    if (onTerminal) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
    } else if (pipe(pipeFds) != 0) {
        return run;
    }
    ChildProcess child([&] {
        if (onTerminal) {
            close(master);
            if (login_tty(slave) != 0) return 126;
        }
        for (const char* name : {"NO_COLOR", "LC_ALL", "LC_CTYPE", "LANG"}) unsetenv(name);
        setenv("TERM", "xterm", 1);
        for (const auto& [name, value] : environment) setenv(name, value, 1);
        if (onTerminal) {
            // The bytes the program sends arrive as they are: no NL to CR NL.
            termios settings{};
            tcgetattr(STDIN_FILENO, &settings);
            settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            tcsetattr(STDIN_FILENO, TCSANOW, &settings);
        } else {
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        std::string report;
        try {
            report = body();
        } catch (...) {
            report = "exception";
        }
        report = "\x1e" + report;
        if (write(STDOUT_FILENO, report.data(), report.size()) < 0) return 3;
        if (onTerminal) tcdrain(STDOUT_FILENO);
        return 0;
    });
    if (onTerminal) close(slave);
    else close(pipeFds[1]);
    const int fd = onTerminal ? master : pipeFds[0];
    if (!child.started()) {
        close(fd);
        return run;
    }
    const Deadline deadline(10);
    std::string bytes;
    if (!reply.empty() && readUntilSeen(fd, bytes, "\x1b[6n", deadline)) writeAll(fd, reply);
    // The end is EOF on the pipe, EIO once the terminal's last user has gone.
    run.timedOut = !readUntilEnd(fd, bytes, deadline);
    if (run.timedOut) child.kill();
    child.waitEnd(Deadline(10));
    run.status = child.status();
    if (onTerminal) tcgetattr(master, &run.finalTermios);
    close(fd);
    const std::size_t split = bytes.rfind('\x1e');
    run.output = bytes.substr(0, split);
    if (split != std::string::npos) run.report = bytes.substr(split + 1);
    return run;
}

// The console's output after the cursor question, which a pseudo-terminal run always begins with.
std::string afterQuestion(const std::string& output) {
    const std::string question = "\x1b[6n";
    return output.compare(0, question.size(), question) == 0 ? output.substr(question.size()) : "missing question";
}

TEST(TerminalMode, RawWhileAliveAndRestoredExactly) {
    const ChildRun run = runInChild(true, {}, [] {
        termios before{}, during{}, after{};
        tcgetattr(STDIN_FILENO, &before);
        {
            TerminalMode mode;
            tcgetattr(STDIN_FILENO, &during);
        }
        tcgetattr(STDIN_FILENO, &after);
        std::string report;
        report += (during.c_lflag & ECHO) ? "echo " : "";
        report += (during.c_lflag & ICANON) ? "canonical " : "";
        report += (during.c_lflag & ISIG) ? "signal-keys " : "";  // Ctrl-C is a key
        report += (during.c_iflag & ICRNL) ? "icrnl " : "";
        report += std::memcmp(&before, &after, sizeof before) == 0 ? "restored" : "changed";
        return report;
    });
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.report, "restored");
}

// A signal ends the wait at once and is thrown as what it means; a break is taken once, a
// termination request stays for every wait after it.
TEST(Signals, RecordedAndEndTheWait) {
    struct Case { int signalNumber; std::string thrown; bool staysPending; } cases[] = {
        {SIGINT, "break", false}, {SIGTERM, "signal 15", true}, {SIGHUP, "signal 1", true},
    };
    for (const Case& c : cases) {
        const ChildRun run = runInChild(true, {}, [&] {
            SignalHandlers signals;
            using Clock = std::chrono::steady_clock;
            // What a wait of at most 5 s does, and whether it ended within 1 s.
            auto wait = [](Clock::duration most) {
                const auto begin = Clock::now();
                std::string outcome;
                try {
                    outcome = waitReadable(-1, begin + most) ? "readable" : "deadline";
                } catch (const BreakRequested&) {
                    outcome = "break";
                } catch (const SignalReceived& signal) {
                    outcome = "signal " + std::to_string(signal.signalNumber);
                }
                return outcome + (Clock::now() - begin < std::chrono::seconds(1) ? "" : " (slow)");
            };
            std::string report = wait(std::chrono::milliseconds(0)) + " ";
            raise(c.signalNumber);
            report += pendingSignal() == c.signalNumber ? "pending " : "not-pending ";
            report += wait(std::chrono::seconds(5));
            report += pendingSignal() != 0 ? " still " : " taken ";
            report += wait(std::chrono::milliseconds(50));
            return report;
        });
        EXPECT_EQ(run.report, "deadline pending " + c.thrown + (c.staysPending ? " still " + c.thrown : " taken deadline"))
            << c.signalNumber;
        EXPECT_TRUE(WIFEXITED(run.status)) << c.signalNumber;
    }
}

// The bytes that leave the terminal (the scroll region's end) are the console's to write on the
// way out; where no destructor runs, the handlers write them.
TEST(TerminalMode, EveryAbruptEndPutsTheTerminalBack) {
    enum class Ending { BySignalAfterwards, SecondRequest, UncaughtException };
    struct Case { Ending ending; int signalNumber; bool leaveWritten; } cases[] = {
        {Ending::BySignalAfterwards, SIGTERM, false},
        {Ending::SecondRequest, SIGTERM, true},      // the run did not stop: the handler ends it
        {Ending::UncaughtException, SIGABRT, true},  // no destructor runs
    };
    for (const Case& c : cases) {
        const ChildRun run = runInChild(true, {}, [&]() -> std::string {
            {
                SignalHandlers signals;
                TerminalMode mode;
                setTerminalBytes("leave", "take");
                if (c.ending == Ending::UncaughtException) std::thread([] { throw 1; }).join();
                raise(SIGTERM);
                if (c.ending == Ending::SecondRequest) raise(SIGTERM);
            }
            endBySignal(SIGTERM);
        });
        const int how = static_cast<int>(c.ending);
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signalNumber) << how;
        EXPECT_TRUE(run.finalTermios.c_lflag & ICANON) << how;
        EXPECT_TRUE(run.finalTermios.c_lflag & ECHO) << how;
        EXPECT_EQ(run.output.find("leave") == 0, c.leaveWritten) << how << ": " << testing::PrintToString(run.output);
    }
}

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

// On this 25-row terminal the scroll region is set once the answer has said where the cursor is;
// without one the cursor may stand on row 25, below the region, where line ends would not scroll.
TEST(CursorQuery, StartsWhereTheTerminalSaysItsCursorIs) {
    const std::string region = "\x1b" "7\x1b[1;24r\x1b" "8";
    struct Case { std::string reply; int row, column; std::string typedAhead, output; } cases[] = {
        {"\x1b[10;1R", 10, 1, "", region},
        {"\x1b[25;1R", 24, 1, "", region + "\x1b[1A\x1b" "D"},  // the bottom row: printing begins on row 24
        {"\x1b[7;300R", 7, 81, "", region},  // beyond the model's width: the row counts as full
        {"ab\x1b[3;4R", 3, 4, "ab", region}, // keys typed before the answer are kept for the keyboard
        {"x", 24, 1, "x", ""},               // no answer
    };
    for (const Case& c : cases) {
        const ChildRun run = runInChild(true, {}, [] {
            TerminalMode mode;
            const CursorStart start = queryCursorStart(true);
            TerminalConsole console(standardOutputTraits(mode.outputIsTerminal()), start);
            return std::to_string(console.cursorRow()) + "," + std::to_string(console.cursorColumn()) + "," +
                   start.typedAhead + "," + std::to_string(console.cellAttribute(1, 1));
        }, c.reply);
        EXPECT_EQ(run.report, std::to_string(c.row) + "," + std::to_string(c.column) + "," + c.typedAhead + ",7")
            << testing::PrintToString(c.reply);
        const std::string off = c.output.empty() ? "" : "\x1b" "7\x1b[r\x1b" "8";
        EXPECT_EQ(afterQuestion(run.output), c.output + off) << testing::PrintToString(c.reply);
    }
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
