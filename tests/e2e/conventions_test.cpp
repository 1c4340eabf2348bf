// The built program and the conventions of a Linux command: NO_COLOR, paths in mixed case,
// --help and --version. Each run keeps every byte the program wrote to its terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/pty_run.h"
#include "tests/e2e/terminal_model.h"

namespace agendum {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// The program on a 25 x 80 pseudo-terminal with an environment of the test's choosing. The bytes
// it writes are kept as they came and replayed into a TerminalModel, which also answers the
// cursor-position query. Every wait has a deadline; the child is killed at the latest in the
// destructor.
class RawRun {
public:
    RawRun(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment) {
        std::vector<std::string> argumentTexts{agendumBinary()};
        argumentTexts.insert(argumentTexts.end(), args.begin(), args.end());
        std::vector<std::string> environmentTexts = {
            "PATH=/usr/local/bin:/usr/bin:/bin",
            "HOME=" + dir.work(),
            "LANG=C.UTF-8",
            "TERM=xterm-256color",
            "TZ=UTC",
            // No sound device: the tone takes its silent path.
            "ALSA_CONFIG_PATH=" + dir.path() + "/silent-sound.conf",
            "ASAN_OPTIONS=verify_asan_link_order=0",
        };
        if (const std::string faketime = fakeTimeLibrary(); !faketime.empty()) {
            environmentTexts.push_back("LD_PRELOAD=" + faketime);
            environmentTexts.push_back(std::string("FAKETIME=") + fakedDate);
            environmentTexts.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
        }
        if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) environmentTexts.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
        environmentTexts.insert(environmentTexts.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> arguments = pointers(argumentTexts);
        std::vector<char*> environment = pointers(environmentTexts);
        const std::string work = dir.work();

        winsize size{};
        size.ws_row = Screen::rows;
        size.ws_col = Screen::columns;
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::login_tty(slave) != 0 || ::chdir(work.c_str()) != 0) ::_exit(126);
            ::execve(arguments[0], arguments.data(), environment.data());
            ::_exit(127);
        }
        ::close(slave);
        if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
        running_ = pid_ > 0;
    }

    ~RawRun() {
        if (running_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    RawRun(const RawRun&) = delete;
    RawRun& operator=(const RawRun&) = delete;

    // Waits until text has been printed after the previous match.
    testing::AssertionResult waitFor(const std::string& text, double seconds = 10) {
        const auto deadline = deadlineAfter(seconds);
        for (;;) {
            const std::size_t at = terminal_.printed().find(text, matched_);
            if (at != std::string::npos) {
                matched_ = at + text.size();
                return testing::AssertionSuccess();
            }
            if (Clock::now() >= deadline || (!pump(deadline) && terminal_.printed().find(text, matched_) == std::string::npos)) {
                return testing::AssertionFailure() << "no " << testing::PrintToString(text) << "\n" << describe();
            }
        }
    }

    void type(const std::string& keys) {
        if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE() << "write to the terminal";
    }

    // Reads until the program has ended and its terminal has nothing more to give.
    testing::AssertionResult endsWithin(double seconds = 10) {
        const auto deadline = deadlineAfter(seconds);
        while (pump(deadline) || running_) {
            if (Clock::now() >= deadline) return testing::AssertionFailure() << "still running\n" << describe();
            reap();
        }
        return testing::AssertionSuccess();
    }

    bool exitedWithZero() const { return !running_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }
    const std::string& raw() const { return raw_; }
    const TerminalModel& terminal() const { return terminal_; }
    std::string describe() const {
        return terminal_.dump() + "bytes: " + testing::PrintToString(raw_) + "\nwait status " + std::to_string(status_) +
               (running_ ? " (running)" : "") + "\n";
    }

private:
    static Clock::time_point deadlineAfter(double seconds) {
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // Reads one lot of output within 50 ms; false once the terminal is closed on the far side.
    bool pump(Clock::time_point deadline) {
        if (master_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{master_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(std::clamp<long long>(left, 0, 50))) <= 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) return true;
            return false;  // EIO: every descriptor of the terminal's far side is closed
        }
        raw_.append(buffer, static_cast<std::size_t>(n));
        const std::string reply = terminal_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        if (!reply.empty()) type(reply);
        return true;
    }

    void reap() {
        if (running_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) running_ = false;
        if (running_) ::poll(nullptr, 0, 5);
    }

    TerminalModel terminal_;
    int master_ = -1;
    pid_t pid_ = -1;
    bool running_ = false;
    int status_ = 0;
    std::size_t matched_ = 0;
    std::string raw_;
};

// One reminder line: the four fields, each followed by character 240, and CR LF.
std::string reminderLine(const std::string& when, const std::string& message, const std::string& kind,
                         const std::string& from) {
    const std::string separator = "\xF0";
    return when + separator + message + separator + kind + separator + from + separator + "\r\n";
}

const std::string titleTop = "\xC9" + std::string(24, '\xCD') + "\xBB";
const std::string menuLast = "\xBA Continue (C,space) \xBA";
const std::string menuBottom = "\xC8" + std::string(20, '\xCD') + "\xBC";
const std::regex selectGraphics("\x1b\\[[0-9;:]*m");

bool hasRow(const TerminalModel& terminal, const std::string& text) {
    for (int row = 1; row <= Screen::rows; ++row) {
        if (terminal.rowText(row) == text) return true;
    }
    return false;
}

class Conventions : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(agendumBinary())) << "no program at " << agendumBinary();
    }
};

// The start-up screen and the menu, then C: what the terminal received, byte for byte.
std::string startAndLeave(const std::vector<std::string>& environment, bool& boxesShown, bool& allInOwnColours) {
    TempDir dir;
    dir.writeFile("DATES.TXT", reminderLine("DAILY", "Water plants", "D", "DM"));
    RawRun run(dir, {"14", "1", "X", "DATES.TXT"}, environment);
    EXPECT_TRUE(run.waitFor(menuLast));
    EXPECT_TRUE(run.waitFor(menuBottom + "\n"));
    run.type("c");
    EXPECT_TRUE(run.endsWithin());
    EXPECT_TRUE(run.exitedWithZero()) << run.describe();
    EXPECT_TRUE(run.terminal().unhandled().empty()) << run.describe();
    boxesShown = hasRow(run.terminal(), titleTop) && hasRow(run.terminal(), menuBottom) &&
                 hasRow(run.terminal(), "DAILY       Water plants");
    allInOwnColours = true;
    for (int row = 1; row <= Screen::rows; ++row) {
        for (int column = 1; column <= Screen::columns; ++column) {
            if (run.terminal().attributeAt(row, column) != 7) allInOwnColours = false;
        }
    }
    return run.raw();
}

TEST_F(Conventions, NoColorDropsEveryColourSequenceAndNothingElse) {
    bool boxes = false, ownColours = false;
    const std::string coloured = startAndLeave({}, boxes, ownColours);
    EXPECT_TRUE(boxes);
    EXPECT_FALSE(ownColours) << "yellow on blue boxes";
    ASSERT_TRUE(std::regex_search(coloured, selectGraphics)) << testing::PrintToString(coloured);

    const std::string emptyValue = startAndLeave({"NO_COLOR="}, boxes, ownColours);
    EXPECT_TRUE(boxes);
    EXPECT_EQ(emptyValue, coloured) << "an empty NO_COLOR is as good as none";

    const std::string plain = startAndLeave({"NO_COLOR=1"}, boxes, ownColours);
    EXPECT_TRUE(boxes);
    EXPECT_TRUE(ownColours);
    EXPECT_FALSE(std::regex_search(plain, selectGraphics)) << testing::PrintToString(plain);
    EXPECT_EQ(plain, std::regex_replace(coloured, selectGraphics, "")) << "only the colours are left out";
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::set<std::string> treeOf(const std::string& root) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        names.insert(std::filesystem::relative(entry.path(), root).string());
    }
    return names;
}

// The shell hands over the name as typed; the program upper-cases it and every directory of the
// path is found whatever its case. The file is read, shown and replaced where it is.
TEST_F(Conventions, MixedCaseDirectoriesResolve) {
    const std::string kept = reminderLine("DAILY", "Water plants", "D", "DM");
    const std::string expired = reminderLine("1980-01-02", "Old appointment", "O", "1980-01-01");
    for (const bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute path" : "relative path");
        TempDir dir;
        std::filesystem::create_directories(dir.work() + "/Notes/Work");
        dir.writeFile("Notes/Work/Dates.txt", expired + kept);
        const std::string name = (absolute ? lowerCase(dir.work()) + "/" : std::string()) + "notes/work/dates.txt";
        RawRun run(dir, {"7", "1", "X", name}, {});
        ASSERT_TRUE(run.waitFor("DAILY       Water plants\n"));
        ASSERT_TRUE(run.waitFor(menuBottom + "\n"));
        EXPECT_TRUE(hasRow(run.terminal(), "DAILY       Water plants")) << run.describe();
        EXPECT_EQ(run.terminal().printed().find("not found"), std::string::npos) << run.describe();
        run.type("c");
        ASSERT_TRUE(run.endsWithin());
        EXPECT_TRUE(run.exitedWithZero()) << run.describe();
        EXPECT_EQ(dir.readFile("Notes/Work/Dates.txt"), kept) << "the expired reminder is dropped in the same file";
        // The scratch file belongs in the current directory; nothing else is made.
        EXPECT_EQ(treeOf(dir.work()),
                  (std::set<std::string>{"Notes", "Notes/Work", "Notes/Work/Dates.txt", "{temp}.{x}"}));
    }
}

// The two extensions print on standard output and end at once, on a terminal as through pipes.
TEST_F(Conventions, HelpAndVersion) {
    for (const char* word : {"--help", "--version"}) {
        SCOPED_TRACE(word);
        TempDir dir;
        const PipeResult piped = runThroughPipes(dir, {word}, "");
        ASSERT_TRUE(piped.finished) << piped.output;
        EXPECT_TRUE(WIFEXITED(piped.waitStatus) && WEXITSTATUS(piped.waitStatus) == 0) << piped.waitStatus;
        if (std::string(word) == "--version") {
            EXPECT_EQ(piped.output, "AGENDUM 2.1\n");
        } else {
            EXPECT_EQ(piped.output.rfind("Usage: agendum [FOREGROUND BACKGROUND SOUND FILE]\n", 0), 0u) << piped.output;
            for (const char* named : {"FOREGROUND", "BACKGROUND", "SOUND", "FILE", "--help", "--version"}) {
                EXPECT_NE(piped.output.find(std::string("\n  ") + named + " "), std::string::npos) << named << "\n" << piped.output;
            }
            EXPECT_NE(piped.output.find("R R S DATES.{X}"), std::string::npos) << "the default words";
        }

        RawRun run(dir, {word}, {});
        ASSERT_TRUE(run.endsWithin());
        EXPECT_TRUE(run.exitedWithZero()) << run.describe();
        EXPECT_EQ(run.raw().find('\x1b'), std::string::npos) << run.describe();
        // The terminal turns each line end into CR LF; the text is the same.
        std::string text = run.raw();
        std::erase(text, '\r');
        EXPECT_EQ(text, piped.output);
        EXPECT_EQ(dir.workEntries(), std::vector<std::string>{}) << "no file is made";
    }
}

// Standard output that takes nothing (a full disk): the text is lost, so the exit status says so.
TEST_F(Conventions, HelpAndVersionReportALostText) {
    for (const char* word : {"--help", "--version"}) {
        SCOPED_TRACE(word);
        int errors[2];
        ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
        const std::string binary = agendumBinary();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int full = ::open("/dev/full", O_WRONLY);
            if (full < 0 || ::dup2(full, 1) < 0 || ::dup2(errors[1], 2) < 0) ::_exit(126);
            char* const arguments[] = {const_cast<char*>(binary.c_str()), const_cast<char*>(word), nullptr};
            char* const environment[] = {nullptr};
            ::execve(arguments[0], arguments, environment);
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        ::close(errors[1]);
        // The message until the program ends and closes its end of the pipe, for 10 s at most.
        std::string message;
        char buffer[256];
        pollfd ready{errors[0], POLLIN, 0};
        for (ssize_t n = 1; n > 0 && ::poll(&ready, 1, 10000) > 0;) {
            n = ::read(errors[0], buffer, sizeof buffer);
            if (n > 0) message.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(errors[0]);
        int status = 0;
        pid_t ended = 0;
        for (int wait = 0; wait < 1000 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++wait) ::poll(nullptr, 0, 10);
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ended = ::waitpid(pid, &status, 0);
        }
        ASSERT_EQ(ended, pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_NE(WEXITSTATUS(status), 0);
        EXPECT_NE(WEXITSTATUS(status), 126) << "the test could not set up the run";
        EXPECT_NE(message.find("agendum: "), std::string::npos) << message;
    }
}

// Only the two words exactly as above are extensions; every other command line takes the usual
// way, where one to three words stop the program and four name a reminder file.
TEST_F(Conventions, OtherCommandLinesFollowTheUsualRules) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--HELP"}, "Illegal function call"},      {{"--Help"}, "Illegal function call"},
        {{"--VERSION"}, "Illegal function call"},   {{" --help"}, "Illegal function call"},
        {{"--help", "a", "b"}, "Illegal function call"}, {{"--version", "x"}, "Illegal function call"},
        {{"--help", "x", "y", "z"}, "File not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        TempDir dir;
        RawRun run(dir, c.args, {});
        ASSERT_TRUE(run.waitFor(std::string(c.message) + " in module AGENDUM  at address "));
        ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
        run.type("x");
        ASSERT_TRUE(run.endsWithin());
        EXPECT_TRUE(run.exitedWithZero()) << run.describe();
        for (const char* extension : {"Usage:", "AGENDUM 2.1"}) {
            EXPECT_EQ(run.terminal().printed().find(extension), std::string::npos) << run.describe();
        }
        EXPECT_EQ(dir.workEntries(), std::vector<std::string>{}) << "no file is made before the report";
    }
}

}  // namespace
}  // namespace agendum
