#include "platform/keyboard/terminal_keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/console/terminal_console.h"
#include "platform/keyboard/keyboard.h"
#include "platform/run_error.h"
#include "platform/terminal/signals.h"
#include "tests/support/child_process.h"

namespace agendum {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A key as the logs show it: printable characters as they are, others as <code> or <0,scan>.
std::string show(const std::string& key) {
    if (key.empty()) return "(none) ";
    if (key.size() == 2 && key[0] == '\0') return "<0," + std::to_string(static_cast<unsigned char>(key[1])) + "> ";
    const unsigned char code = static_cast<unsigned char>(key[0]);
    if (code >= 32 && code < 127) return key + " ";
    return "<" + std::to_string(code) + "> ";
}

// Waits for keys until the input ends, logging each key and how the waiting ended.
std::string keysUntilEnd(TerminalKeyboard& keyboard) {
    std::string log;
    try {
        for (int i = 0; i < 100; ++i) log += show(waitForKey(keyboard));
        log += "[too many]";
    } catch (const ProgramEnd&) {
        log += "[end]";
    } catch (const BreakRequested&) {
        log += "[break]";
    } catch (const SignalReceived&) {
        log += "[signal]";
    }
    return log;
}

// A keyboard in a child process whose standard input is inputFd and whose standard output
// (the console) comes back through a pipe. The body's log is the child's result.
class Child {
public:
    using Body = std::function<std::string(TerminalConsole&, TerminalKeyboard&)>;

    // With outputToInput the console writes to the terminal it reads, as a real one does.
    Child(int inputFd, bool controllingTerminal, const Body& body, bool outputToInput = false) {
        int output[2], result[2];
        if (pipe(output) != 0 || pipe(result) != 0) return;
        child_ = ChildProcess([&] {
            if (controllingTerminal) {
                setsid();
                ioctl(inputFd, TIOCSCTTY, 0);
            }
            dup2(inputFd, STDIN_FILENO);
            dup2(outputToInput ? inputFd : output[1], STDOUT_FILENO);
            // Nothing else stays open: a write end or a pty master held here would hide the end.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != result[1]) close(fd);
            }
            std::string log;
            // A terminal that answers the cursor question, whatever the test run's own is.
            setenv("TERM", "xterm", 1);
            {
                SignalHandlers signals;
                TerminalMode mode;
                const TerminalTraits traits = standardOutputTraits(mode.outputIsTerminal());
                const CursorStart start = queryCursorStart(traits.sequences && mode.inputIsTerminal());
                TerminalConsole console(traits, start);
                TerminalKeyboard keyboard(mode, console, start);
                log = body(console, keyboard);
                console.flush();
            }
            writeAll(result[1], log);
            return 0;
        });
        close(output[1]);
        close(result[1]);
        output_ = output[0];
        result_ = result[0];
    }

    ~Child() {
        child_.kill();
        if (output_ >= 0) close(output_);
        if (result_ >= 0) close(result_);
    }

    pid_t pid() const { return child_.pid(); }

    // True once the child's console has written text (before the deadline).
    bool waitForOutput(std::string_view text, double seconds = 5) {
        return readUntilSeen(output_, output_seen_, text, Deadline(seconds));
    }

    // The body's log once the child has ended; "[timeout]" when it has not ended in time.
    std::string result(double seconds = 5) {
        std::string log;
        if (!child_.started()) return "[no child]";
        const Deadline deadline(seconds);
        if (!readUntilEnd(result_, log, deadline)) return "[timeout] " + log;
        if (!child_.waitEnd(deadline) || child_.exitCode() != 0) return "[child failed] " + log;
        return log;
    }

private:
    ChildProcess child_;
    int output_ = -1;
    int result_ = -1;
    std::string output_seen_;
};

struct Pipe {
    Pipe() {
        if (pipe(fds) != 0) fds[0] = fds[1] = -1;
    }
    ~Pipe() {
        closeWrite();
        if (fds[0] >= 0) close(fds[0]);
    }
    void closeWrite() {
        if (fds[1] >= 0) close(fds[1]);
        fds[1] = -1;
    }
    int fds[2];
};

// A pseudo-terminal pair; the test writes to the master what a user types.
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        termios settings{};
        tcgetattr(slave, &settings);
        cfmakeraw(&settings);
        tcsetattr(slave, TCSANOW, &settings);
    }
    ~Pty() {
        closeMaster();
        if (slave >= 0) close(slave);
    }
    void closeMaster() {
        if (master >= 0) close(master);
        master = -1;
    }
    int master = -1;
    int slave = -1;
};

TEST(TerminalKeyboard, ScriptKeysLineEndsAndEndOfInput) {
    struct Case {
        std::string input, log;
    } cases[] = {
        {"ab\r\nc\nd\r\r\n\n", "(none) a b <13> c <13> d <13> <13> <13> [end]"},  // CR LF, LF: one Enter
        {"\x1bOPy\x7f", "(none) <0,59> y <8> [end]"},
        {"x\xe2\x82\xac\xc3\xa9", "(none) x <130> [end]"},  // a character without a code page 437 one is dropped
        {"q\x1b", "(none) q <27> [end]"},                    // a key still held comes before the end
        {"", "(none) [end]"},
    };
    for (const Case& c : cases) {
        Pipe input;
        writeAll(input.fds[1], c.input);
        input.closeWrite();
        Child child(input.fds[0], false, [](TerminalConsole&, TerminalKeyboard& keyboard) {
            // A flush finds nothing waiting although the script holds keys.
            std::string log = show(keyboard.pollKey(false));
            return log + keysUntilEnd(keyboard) + (keyboard.interactive() ? " interactive" : "");
        });
        EXPECT_EQ(child.result(), c.log) << c.log;
    }
}

TEST(TerminalKeyboard, EndOfInputKeepsEndingTheProgram) {
    Pipe input;
    input.closeWrite();
    Child child(input.fds[0], false, [](TerminalConsole&, TerminalKeyboard& keyboard) {
        return keysUntilEnd(keyboard) + " " + keysUntilEnd(keyboard);
    });
    EXPECT_EQ(child.result(), "[end] [end]");
}

TEST(TerminalKeyboard, TerminalKeysEscapePauseAndHangUp) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    // The child shows a # for each key it has taken, so the test knows where it stands.
    Child child(pty.slave, false, [](TerminalConsole& console, TerminalKeyboard& keyboard) {
        console.printText("ready");
        std::string log = show(keyboard.pollKey(false));  // nothing typed yet
        for (std::string key; key != "\n";) {
            log += show(key = waitForKey(keyboard));
            console.printText("#");
        }
        return log + keysUntilEnd(keyboard);
    });
    ASSERT_TRUE(child.waitForOutput("ready"));
    // The last Escape has nothing after it: it must come out as Escape after a short pause.
    writeAll(pty.master, "a\x1b[A\r\x1b");
    ASSERT_TRUE(child.waitForOutput("ready####"));
    writeAll(pty.master, "\x1b[[A\xe2\x82\xac\x1bq\x1b[11~\n");
    ASSERT_TRUE(child.waitForOutput("ready########"));
    pty.closeMaster();  // the terminal hangs up
    EXPECT_EQ(child.result(), "(none) a <0,72> <13> <27> <0,59> <0,16> <0,59> <10> [end]");
}

// Three polls without waiting, as the menu makes them.
std::string threePolls(TerminalConsole&, TerminalKeyboard& keyboard) {
    std::string log;
    for (int i = 0; i < 3; ++i) log += show(keyboard.pollKey(false));
    return log;
}

TEST(TerminalKeyboard, FlushOnTerminalTakesTypedAheadKeys) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    writeAll(pty.master, "z\x1bOQ");
    Child child(pty.slave, false, threePolls);
    EXPECT_EQ(child.result(), "z <0,60> (none) ");
}

// Keys typed before the start reach the console first, while it asks where the cursor is.
TEST(TerminalKeyboard, KeysTypedBeforeTheStartAreKept) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    writeAll(pty.master, "ab\x1b[5;1R");
    Child child(pty.slave, false, threePolls, true);
    EXPECT_EQ(child.result(), "a b (none) ");
}

// An answer to the cursor-position question that misses the start's short wait (a slow link)
// is dropped when it comes, even split over reads further apart than the pause that ends an
// escape sequence, not read as keys (it looks like Ctrl-F3); a later Ctrl-F3 is a key.
TEST(TerminalKeyboard, LateCursorAnswerIsNoKey) {
    for (const bool split : {false, true}) {
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        Child child(pty.slave, false, [](TerminalConsole&, TerminalKeyboard& keyboard) {
            std::string log;
            for (int i = 0; i < 2; ++i) log += show(waitForKey(keyboard));
            return log;
        }, true);
        std::string asked;
        ASSERT_TRUE(readUntilSeen(pty.master, asked, "\x1b[6n", Deadline(5))) << "the console never asked";
        // Well past the console's wait for the answer.
        std::this_thread::sleep_for(600ms);
        if (split) {
            writeAll(pty.master, "\x1b[1;");
            std::this_thread::sleep_for(200ms);
        }
        writeAll(pty.master, split ? "7Rq" : "\x1b[1;7Rq");
        writeAll(pty.master, "\x1b[1;5R");
        EXPECT_EQ(child.result(), "q <0,96> ") << (split ? "split" : "whole");
    }
}

// Going on after a stop while a line is edited, the keyboard gives continuedKey, without a key
// typed: at once where the terminal is not asked where its cursor is (a height other than 25),
// after the answer where it is, which the console then takes for its cursor; where the answer is
// the console's own cursor, the line stands as it was shown and nothing is given.
TEST(TerminalKeyboard, ContinueWhileALineIsEdited) {
    struct Case {
        std::string name;
        unsigned short rows;
        std::string answer;  // to the question after the continue, none for no question
        std::string log;
    } cases[] = {
        {"not asked", 0, "", "<0,255> shown a "},
        {"asked", 25, "\x1b[7;1R", "<0,255> at 7,1 shown a "},
        {"asked, where the cursor is", 25, "\x1b[3;10R", "a "},
    };
    for (const Case& c : cases) {
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        const winsize size{c.rows, 80, 0, 0};
        ioctl(pty.slave, TIOCSWINSZ, &size);
        writeAll(pty.master, "\x1b[3;5R");  // the start's answer
        Child child(pty.slave, false, [](TerminalConsole& console, TerminalKeyboard& keyboard) {
            keyboard.setLineEditing(true);
            console.writeText("ready");
            console.flush();
            std::string log;
            for (std::string key; key != "a";) {
                key = waitForKey(keyboard);
                log += show(key);
                if (key != continuedKey) continue;
                if (console.cursorRow() != 3) {
                    log += "at " + std::to_string(console.cursorRow()) + "," + std::to_string(console.cursorColumn()) + " ";
                }
                console.writeText("shown");
                console.flush();
                log += "shown ";
            }
            return log;
        }, true);
        std::string seen;
        ASSERT_TRUE(readUntilSeen(pty.master, seen, "ready", Deadline(5))) << c.name;
        kill(child.pid(), SIGCONT);
        seen.clear();
        if (!c.answer.empty()) {
            ASSERT_TRUE(readUntilSeen(pty.master, seen, "\x1b[6n", Deadline(5))) << c.name << ": not asked";
            writeAll(pty.master, c.answer);
        }
        if (c.log.find("shown") != std::string::npos) {
            EXPECT_TRUE(readUntilSeen(pty.master, seen, "shown", Deadline(1))) << c.name << ": no continuedKey";
        } else {
            std::this_thread::sleep_for(300ms);
        }
        writeAll(pty.master, "a");
        EXPECT_EQ(child.result(), c.log) << c.name;
    }
}

// Ctrl-C on the terminal is a key like any other, code 3, in order with the keys around it; what
// it means is the waiting code's to say.
TEST(TerminalKeyboard, CtrlCOnTheTerminalIsTheKey3) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    Child child(pty.slave, true, [](TerminalConsole& console, TerminalKeyboard& keyboard) {
        console.printText("ready");
        std::string log = show(waitForKey(keyboard));
        console.printText("again");  // flushed by the next wait
        return log + keysUntilEnd(keyboard);
    });
    ASSERT_TRUE(child.waitForOutput("ready"));
    writeAll(pty.master, "k");
    ASSERT_TRUE(child.waitForOutput("again"));
    writeAll(pty.master, "\x03x");
    ASSERT_TRUE(child.waitForOutput("again"));
    std::this_thread::sleep_for(100ms);
    pty.closeMaster();  // the hang-up of the controlling terminal: SIGHUP
    EXPECT_EQ(child.result(), "k <3> x [signal]");
}

// The console's output reaches the terminal before the wait, and the wait costs no processor time.
TEST(TerminalKeyboard, BlockingWaitFlushesAndUsesNoProcessorTime) {
    Pipe input;
    Child child(input.fds[0], false, [](TerminalConsole& console, TerminalKeyboard& keyboard) {
        console.printText("waiting");
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = Clock::now();
        const std::string key = keyboard.pollKey(true);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        getrusage(RUSAGE_SELF, &after);
        auto micros = [](const timeval& t) { return t.tv_sec * 1000000L + t.tv_usec; };
        const long used = micros(after.ru_utime) - micros(before.ru_utime)  // user and system time
                          + micros(after.ru_stime) - micros(before.ru_stime);
        return show(key) + std::to_string(waited) + " " + std::to_string(used);
    });
    ASSERT_TRUE(child.waitForOutput("waiting"));
    std::this_thread::sleep_for(1s);
    writeAll(input.fds[1], "k");
    std::istringstream log(child.result());
    std::string key;
    long waitedMs = -1, usedMicros = -1;
    log >> key >> waitedMs >> usedMicros;
    EXPECT_EQ(key, "k");
    EXPECT_GE(waitedMs, 900);
    EXPECT_GE(usedMicros, 0);
    EXPECT_LT(usedMicros, 20000);
}

}  // namespace
}  // namespace agendum
