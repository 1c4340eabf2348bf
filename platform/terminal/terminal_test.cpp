#include "platform/terminal/signals.h"

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "platform/console/terminal_console.h"
#include "platform/run_error.h"
#include "platform/terminal/cursor_query.h"
#include "platform/terminal/terminal_mode.h"
#include "tests/support/terminal_child.h"

namespace agendum {
namespace {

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

extern "C" void someoneElsesHandler(int) {}

// What whoever started the program set stays: a signal it ignores (nohup) stays ignored, SIGPIPE
// aside, and one it handles keeps its handler; the others get the program's handlers, those
// that only put the terminal back once there is one; everything is as before at the end.
TEST(Signals, KeepWhatTheStarterSetAndGiveEverythingBack) {
    for (const bool onTerminal : {true, false}) {
        const ChildRun run = runInChild(onTerminal, {}, [] {
            std::signal(SIGHUP, SIG_IGN);
            std::signal(SIGPIPE, SIG_IGN);
            std::signal(SIGUSR1, SIG_IGN);
            std::signal(SIGUSR2, someoneElsesHandler);
            const int watched[] = {SIGHUP, SIGPIPE, SIGINT, SIGUSR1, SIGUSR2, SIGQUIT, SIGRTMIN + 3};
            const auto dispositions = [&watched] {
                std::string text;
                for (const int signalNumber : watched) {
                    struct sigaction action {};
                    sigaction(signalNumber, nullptr, &action);
                    text += action.sa_handler == SIG_IGN   ? "ignored "
                            : action.sa_handler == SIG_DFL ? "default "
                            : action.sa_handler == someoneElsesHandler ? "theirs "
                                                                        : "ours ";
                }
                return text;
            };
            const std::string before = dispositions();
            std::string during;
            {
                SignalHandlers signals;
                TerminalMode mode;
                during = dispositions();
            }
            return during + "| " + (dispositions() == before ? "given back" : "changed: " + dispositions());
        });
        const std::string puttingBack = onTerminal ? "ours ours " : "default default ";
        EXPECT_EQ(run.report, "ignored ours ours ignored theirs " + puttingBack + "| given back") << onTerminal;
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

}  // namespace
}  // namespace agendum
