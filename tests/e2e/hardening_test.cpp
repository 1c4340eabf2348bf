// The built program under bad input and on every way out: the reminder file keeps what its rules
// keep, and the terminal gets back its mode and its own colours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/pty_run.h"
#include "tests/e2e/terminal_model.h"

namespace agendum {
namespace {

const std::string separator = "\xF0";

std::string reminderLine(const std::string& when, const std::string& message, const std::string& kind,
                         const std::string& from, const std::string& lineEnd = "\r\n") {
    return when + separator + message + separator + kind + separator + from + separator + lineEnd;
}

const std::string menuLast = "\xBA Continue (C,space) \xBA";
const std::string menuBottom = "\xC8" + std::string(20, '\xCD') + "\xBC";
const std::string titleTop = "\xC9" + std::string(24, '\xCD') + "\xBB";
const std::string removeQuestion = "(S)ave or (R)emove this reminder ? ";
const std::string scratchName = "{temp}.{x}";

testing::AssertionResult waitForMenu(PtyRun& run, double seconds = 10) {
    if (auto shown = run.waitFor(menuLast, seconds); !shown) return shown;
    return run.waitFor(menuBottom + "\n", seconds);
}

// Compares file bytes without printing megabytes on a mismatch.
testing::AssertionResult sameBytes(const std::optional<std::string>& actual, const std::string& expected) {
    if (!actual) return testing::AssertionFailure() << "the file is gone";
    if (*actual == expected) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual->size() && at < expected.size() && (*actual)[at] == expected[at]) ++at;
    auto around = [at](const std::string& bytes) {
        return testing::PrintToString(bytes.substr(at < 16 ? 0 : at - 16, 40));
    };
    return testing::AssertionFailure() << actual->size() << " bytes where " << expected.size()
                                       << " were expected; first difference at offset " << at << ": "
                                       << around(*actual) << " instead of " << around(expected);
}

// The attribute that text printed after the end gets: 7 when the terminal has its own colours.
int attributeAfterTheEnd(const TerminalModel& terminal) {
    TerminalModel after = terminal;
    after.feed("\r\nX");
    return after.attributeAt(after.cursorRow(), 1);
}

RunOptions withArgs(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    return options;
}

// Replaces name in dir the way an editor saves: a new file renamed over the old one.
void replaceFile(const TempDir& dir, const std::string& name, const std::string& bytes) {
    dir.writeFile(name + ".new", bytes);
    std::filesystem::rename(dir.work() + "/" + name + ".new", dir.work() + "/" + name);
}

// The program run through a wrapper script for one PtyRun (the harness starts AGENDUM_BINARY).
class WrappedBinary {
public:
    WrappedBinary(const TempDir& dir, const std::string& prefix) : previous_(agendumBinary()) {
        const std::string script = dir.path() + "/wrapped-agendum";
        std::ofstream(script) << "#!/bin/sh\nexec " << prefix << " '" << previous_ << "' \"$@\"\n";
        ::chmod(script.c_str(), 0755);
        ::setenv("AGENDUM_BINARY", script.c_str(), 1);
    }
    ~WrappedBinary() { ::setenv("AGENDUM_BINARY", previous_.c_str(), 1); }
    WrappedBinary(const WrappedBinary&) = delete;
    WrappedBinary& operator=(const WrappedBinary&) = delete;

private:
    std::string previous_;
};

// How a run that wrote to a closed pipe ended, and what it left on its terminal.
struct ClosedOutputRun {
    bool finished = false;
    int waitStatus = 0;
    std::string termiosChanges;
};

// The program with its keyboard on a pseudo-terminal and its standard output into a pipe that
// nobody reads any more, as in "agendum | head -c 0" typed at a terminal.
ClosedOutputRun runWithClosedOutput(const TempDir& dir, const std::vector<std::string>& args, double seconds = 10) {
    ClosedOutputRun result;
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int output[2];
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0 || ::pipe(output) != 0) {
        result.termiosChanges = "no pseudo-terminal or pipe";
        return result;
    }
    termios before{};
    ::tcgetattr(slave, &before);
    std::vector<std::string> texts{agendumBinary()};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<std::string> environmentTexts = {
        "PATH=/usr/bin:/bin", "HOME=" + dir.work(), "LANG=C.UTF-8", "TERM=xterm-256color", "TZ=UTC",
        "LD_PRELOAD=" + fakeTimeLibrary(), std::string("FAKETIME=") + fakedDate, "FAKETIME_DONT_FAKE_MONOTONIC=1",
        "ALSA_CONFIG_PATH=" + dir.path() + "/silent-sound.conf"};
    std::vector<char*> arguments, environment;
    for (std::string& text : texts) arguments.push_back(text.data());
    for (std::string& text : environmentTexts) environment.push_back(text.data());
    arguments.push_back(nullptr);
    environment.push_back(nullptr);
    const std::string work = dir.work();

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(output[1], 1);
        ::dup2(slave, 2);
        ::close(output[0]);
        if (::chdir(work.c_str()) != 0) ::_exit(126);
        ::execve(arguments[0], arguments.data(), environment.data());
        ::_exit(127);
    }
    ::close(output[0]);
    ::close(output[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &result.waitStatus, WNOHANG) == pid) {
            result.finished = true;
            break;
        }
        // Whatever reaches the terminal (standard error) is read, so that nothing blocks on it.
        pollfd ready{master, POLLIN, 0};
        char buffer[4096];
        if (::poll(&ready, 1, 20) > 0 && ::read(master, buffer, sizeof buffer) <= 0) ::poll(nullptr, 0, 20);
    }
    if (pid > 0 && !result.finished) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &result.waitStatus, 0);
    }
    termios after{};
    ::tcgetattr(slave, &after);
    if (before.c_iflag != after.c_iflag || before.c_oflag != after.c_oflag || before.c_cflag != after.c_cflag ||
        before.c_lflag != after.c_lflag || std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) != 0)
        result.termiosChanges = "the terminal's mode changed (local flags " + std::to_string(before.c_lflag) +
                                " -> " + std::to_string(after.c_lflag) + ")";
    ::close(master);
    ::close(slave);
    return result;
}

class Hardening : public testing::Test {
protected:
    void SetUp() override {
        if (fakeTimeLibrary().empty()) {
            GTEST_SKIP() << "libfaketime is not installed (Debian package faketime): the runs need a fixed date";
        }
        ASSERT_TRUE(std::filesystem::exists(agendumBinary())) << "no program at " << agendumBinary();
    }
};


enum class Where { Menu, Tune, RemovePass, LockWait, BrokenFile };

std::string whereName(Where where) {
    switch (where) {
    case Where::Menu: return "at the menu";
    case Where::Tune: return "during the tune";
    case Where::RemovePass: return "in the remove pass";
    case Where::LockWait: return "waiting for the lock";
    case Where::BrokenFile: return "at the fatal report";
    }
    return "";
}

// Every way out puts the terminal back and loses no reminder.
TEST_F(Hardening, EveryWayOutRestoresTheTerminal) {
    struct Case {
        Where where;
        int signalNumber;  // sent there; 0 when keys are typed instead
        const char* keys;
        const char* shows;  // a report that then waits for a key, or null
    } cases[] = {
        {Where::Menu, 0, "c", nullptr},
        {Where::BrokenFile, 0, "", "Illegal function call"},
        {Where::RemovePass, 0, "\x03", "*Break*"},
        {Where::Menu, SIGINT, "", "*Break*"},
        {Where::Menu, SIGTERM, "", nullptr},
        {Where::Menu, SIGHUP, "", nullptr},
        {Where::Tune, SIGINT, "", "*Break*"},
        {Where::Tune, SIGTERM, "", nullptr},
        {Where::Tune, SIGHUP, "", nullptr},
        {Where::RemovePass, SIGINT, "", "*Break*"},
        {Where::RemovePass, SIGTERM, "", nullptr},
        {Where::RemovePass, SIGHUP, "", nullptr},
        {Where::LockWait, SIGINT, "", "*Break*"},
        {Where::LockWait, SIGTERM, "", nullptr},
        {Where::LockWait, SIGHUP, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(whereName(c.where) + ": " +
                     (c.signalNumber ? strsignal(c.signalNumber) : testing::PrintToString(c.keys)));
        TempDir dir;
        std::string file = reminderLine("Mon", "Gym", "W", "DM") + reminderLine("DAILY", "Water plants", "D", "DM");
        if (c.where == Where::BrokenFile) file += "no separators\r\n";
        dir.writeFile("DATES.TXT", file);

        // In the lock case a first AGENDUM holds the file in its remove pass.
        std::optional<PtyRun> holder;
        if (c.where == Where::LockWait) {
            holder.emplace(dir, withArgs({"7", "1", "X", "DATES.TXT"}));
            ASSERT_TRUE(waitForMenu(*holder));
            holder->type("r");
            ASSERT_TRUE(holder->waitFor(removeQuestion));
        }
        PtyRun run(dir, withArgs({"7", "1", c.where == Where::Tune ? "S" : "X", "DATES.TXT"}));
        switch (c.where) {
        case Where::Menu: ASSERT_TRUE(waitForMenu(run)); break;
        case Where::Tune:
            // Its first three notes take 0.8 seconds at least; the title box comes after them.
            ASSERT_TRUE(run.stillRunningAfter(0.3)) << run.describe();
            break;
        case Where::RemovePass:
            ASSERT_TRUE(waitForMenu(run));
            run.type("r");
            ASSERT_TRUE(run.waitFor(removeQuestion));
            run.type("r\r");
            ASSERT_TRUE(run.waitFor(removeQuestion));
            break;
        case Where::LockWait: ASSERT_TRUE(run.waitFor("Waiting for another AGENDUM to finish with DATES.TXT...")); break;
        case Where::BrokenFile: break;
        }
        if (c.signalNumber != 0) run.sendSignal(c.signalNumber);
        run.type(c.keys);
        if (c.shows) {
            ASSERT_TRUE(run.waitFor(c.shows));
            ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
            run.type(" ");
        }
        ASSERT_TRUE(run.endsWithin());
        if (c.signalNumber == SIGTERM || c.signalNumber == SIGHUP) {
            EXPECT_TRUE(WIFSIGNALED(run.waitStatus()) && WTERMSIG(run.waitStatus()) == c.signalNumber) << run.describe();
        } else {
            EXPECT_TRUE(WIFEXITED(run.waitStatus()) && WEXITSTATUS(run.waitStatus()) == 0) << run.describe();
        }
        EXPECT_EQ(run.termiosChanges(), "");
        EXPECT_EQ(attributeAfterTheEnd(run.terminal()), 7) << run.describe();
        EXPECT_TRUE(run.terminal().unhandled().empty()) << run.describe();
        if (c.where == Where::Tune) {
            EXPECT_EQ(run.terminal().printed().find(titleTop), std::string::npos) << "the signal came after the tune";
        }

        if (holder) {
            holder->type("s\rs\r");
            ASSERT_TRUE(waitForMenu(*holder));
            holder->type("c");
            ASSERT_TRUE(holder->endsWithin());
            EXPECT_EQ(holder->termiosChanges(), "");
        }
        EXPECT_TRUE(sameBytes(dir.readFile("DATES.TXT"), file));
        for (const std::string& name : dir.workEntries()) {
            EXPECT_TRUE(name == "DATES.TXT" || name == scratchName) << "stray file " << name;
        }
    }
}

// Output into a pipe whose reader is gone, while the keyboard is a raw terminal: the run ends at
// once, exit status 0, with the terminal's mode back and the reminders kept.
TEST_F(Hardening, OutputToAClosedPipe) {
    for (const char* sound : {"X", "S"}) {
        SCOPED_TRACE(sound);
        TempDir dir;
        const std::string file = reminderLine("DAILY", "Water plants", "D", "DM");
        dir.writeFile("DATES.TXT", file);
        const ClosedOutputRun run = runWithClosedOutput(dir, {"7", "1", sound, "DATES.TXT"});
        ASSERT_TRUE(run.finished) << "still waiting after its output was gone";
        EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << "wait status " << run.waitStatus;
        EXPECT_EQ(run.termiosChanges, "");
        EXPECT_TRUE(sameBytes(dir.readFile("DATES.TXT"), file));
    }
}

}  // namespace
}  // namespace agendum
