// The built program under bad input and on every way out: the reminder file keeps what its rules
// keep, and the terminal gets back its mode and its own colours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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
#include "tests/support/boxes.h"
#include "tests/support/reminder_line.h"

namespace agendum {
namespace {

const std::string titleTop = titleBox(std::string(24, ' ')).front();
const std::string removeQuestion = "(S)ave or (R)emove this reminder ? ";
const std::string scratchName = "{temp}.{x}";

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

// On the 25-row terminal the scroll region is set at the start; every way out takes it off again.
bool scrollRegionTakenOff(const std::string& raw) {
    const std::size_t on = raw.rfind("\x1b" "7\x1b[1;24r\x1b" "8");
    const std::size_t off = raw.rfind("\x1b" "7\x1b[r\x1b" "8");
    return on == std::string::npos || (off != std::string::npos && off > on);
}

RunOptions withArgs(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    return options;
}

// Replaces name in dir the way an editor saves: a new file renamed over the old one.
void replaceFile(const TempDir& dir, const std::string& name, const std::string& bytes) {
    dir.writeFile(name + ".new", bytes);
    std::filesystem::rename(dir.file(name + ".new"), dir.file(name));
}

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
    ProgramLaunch launch(dir, args);

    ChildProcess child([&] {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(output[1], 1);
        ::dup2(slave, 2);
        ::close(output[0]);
        return launch.exec();
    });
    ::close(output[0]);
    ::close(output[1]);
    // Whatever reaches the terminal (standard error) is read, so that nothing blocks on it.
    result.finished = child.waitEnd(Deadline(seconds), [&](std::chrono::milliseconds most) {
        pollfd ready{master, POLLIN, 0};
        char buffer[4096];
        if (::poll(&ready, 1, static_cast<int>(most.count())) > 0 && ::read(master, buffer, sizeof buffer) <= 0)
            ::poll(nullptr, 0, static_cast<int>(most.count()));
    });
    result.waitStatus = child.status();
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
    // SIGQUIT's default action dumps core: none in the folder.
    const rlimit noCore{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    struct Case {
        Where where;
        int signalNumber;  // sent there; 0 when keys are typed instead
        const char* keys;
        const char* shows;  // a report that then waits for a key, or null
    } cases[] = {
        {Where::Menu, 0, "c", nullptr},
        {Where::BrokenFile, 0, "", "Illegal function call"},
        {Where::RemovePass, 0, "\x03", "*Break*"},
        // A SIGINT from outside is no key typed: at a single-key wait it ends the run as SIGTERM does.
        {Where::Menu, SIGINT, "", nullptr},
        {Where::Menu, SIGTERM, "", nullptr},
        {Where::Menu, SIGHUP, "", nullptr},
        // The other signals whose default action ends a program end it, with the terminal put back.
        {Where::Menu, SIGQUIT, "", nullptr},
        {Where::Menu, SIGUSR1, "", nullptr},
        {Where::Menu, SIGUSR2, "", nullptr},
        {Where::Menu, SIGALRM, "", nullptr},
        {Where::RemovePass, SIGVTALRM, "", nullptr},
        {Where::LockWait, SIGUSR1, "", nullptr},
        {Where::Tune, SIGINT, "", "*Break*"},
        {Where::Tune, SIGTERM, "", nullptr},
        {Where::Tune, SIGHUP, "", nullptr},
        {Where::RemovePass, SIGINT, "", "*Break*"},
        {Where::RemovePass, SIGTERM, "", nullptr},
        {Where::RemovePass, SIGHUP, "", nullptr},
        {Where::LockWait, SIGINT, "", "*Break*"},
        {Where::LockWait, 0, "\x03", "*Break*"},  // Ctrl-C typed: no key wait, so a break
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
            ASSERT_TRUE(answerReport(run));
        }
        ASSERT_TRUE(run.endsWithin());
        if (c.signalNumber != 0 && c.shows == nullptr) {
            EXPECT_TRUE(WIFSIGNALED(run.waitStatus()) && WTERMSIG(run.waitStatus()) == c.signalNumber) << run.describe();
        } else {
            // 0, or the status of the report shown: the error's number, 130 for a break.
            EXPECT_TRUE(exitedWith(run.waitStatus(), c.shows ? reportStatus(c.shows) : 0)) << run.describe();
        }
        EXPECT_EQ(run.termiosChanges(), "");
        EXPECT_TRUE(scrollRegionTakenOff(run.raw())) << testing::PrintToString(run.raw());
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
        for (const std::string& name : dir.entries()) {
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

// A due line as the start-up screen shows it: the date or day, then the message from column 13.
std::string dueRow(const std::string& when, const std::string& message) {
    return when + std::string(when.size() < 12 ? 12 - when.size() : 0, ' ') + message;
}

std::string randomBytes(std::size_t count) {
    std::mt19937 generator(1990);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// One thing to do at the menu: replace the reminder file (when replaceWith is set), wait for a
// text, then type keys.
struct Step {
    std::optional<std::string> replaceWith;
    std::string waitFor;
    std::string keys;
};

// Each bad input either works by the program's rules or ends with a clear report; the reminder
// file changes only as those rules change it, and no other file appears.
TEST_F(Hardening, BadInputEndToEnd) {
    const std::string daily = reminderLine("DAILY", "Water plants", "D", "DM");
    const std::string friday = reminderLine("Fri", "Team meeting", "W", "DM");
    const std::string expired = reminderLine("1990-06-14", "Dentist", "O", "1990-06-01");
    const std::vector<std::string> dailyDue = {dueRow("DAILY", "Water plants")};
    const std::vector<std::string> bothDue = {dueRow("DAILY", "Water plants"), dueRow("Fri", "Team meeting")};
    constexpr char withNuls[] = "DAI\0LY\xF0Water\0 plants\xF0" "D\xF0" "DM\xF0\r\n\0";
    const std::string controls = "\x1b[31mRed\x1b]2;x\x07!\x01\x08\x7f\x9b";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // the first is the reminder file
        std::string name;                                        // the fourth word
        const char* report;                                      // null: the menu comes
        std::vector<std::string> dueRows;
        std::optional<std::string> after;  // the reminder file afterwards, when it changes
        std::vector<Step> steps = {};
        std::vector<std::string> directories = {};
        bool unreadable = false;
        std::vector<std::string> pipes = {};
    } cases[] = {
        {"random bytes", {{"dates.txt", randomBytes(64 * 1024)}}, "DATES.TXT", "Illegal function call", {}, {}},
        {"a line of 100 MB",
         {{"dates.txt", reminderLine("Mon", std::string(100u << 20, 'x'), "W", "DM") + daily}},
         "DATES.TXT", nullptr, dailyDue, {}},
        {"NUL bytes, dropped on reading",
         {{"dates.txt", std::string(withNuls, sizeof withNuls - 1) + friday}},
         "DATES.TXT", nullptr, bothDue, daily + friday},
        {"lines ending in CR alone",
         {{"dates.txt", reminderLine("DAILY", "Water plants", "D", "DM", "\r") +
                            reminderLine("Fri", "Team meeting", "W", "DM", "\r")}},
         "DATES.TXT", nullptr, bothDue, daily + friday},
        {"lines ending in LF alone: one line, whose text after the fourth separator is kept",
         {{"dates.txt", reminderLine("DAILY", "Water plants", "D", "DM", "\n") +
                            reminderLine("Fri", "Team meeting", "W", "DM", "\n")}},
         "DATES.TXT", nullptr, dailyDue,
         reminderLine("DAILY", "Water plants", "D", "DM", "\n") + reminderLine("Fri", "Team meeting", "W", "DM", "\n") +
             "\r\n"},
        {"a message of escape sequences and control bytes",
         {{"dates.txt", reminderLine("DAILY", controls, "D", "DM")}}, "DATES.TXT", nullptr,
         {dueRow("DAILY", "\x1b[31mRed\x1b]2;x!\x01\x08\x7f\x9b")}, {}},
        {"a name of shell words and wildcards", {{"$(touch${ifs}pwned);`id`*?", daily}}, "$(touch${IFS}pwned);`id`*?",
         nullptr, dailyDue, {}},
        {"a name with a blank: the fourth argument is the name whole",
         {{"$(touch pwned)", expired + daily}, {"$(touch", expired + daily}}, "$(touch pwned)", nullptr, dailyDue,
         daily},
        {"a name of quotes, pipes and redirections", {{"it's\"a\";b|c>d&e<f", daily}}, "it's\"a\";b|c>d&e<f", nullptr,
         dailyDue, {}},
        {"a name that the copy command would end in its redirection", {{"dates>nul", daily}}, "DATES>NUL",
         "Bad file name", {}, {}},
        {"a directory", {}, "DATES.DIR", "Path/File access error", {}, {}, {}, {"dates.dir"}},
        {"a named pipe", {}, "DATES.TXT", "Path/File access error", {}, {}, {}, {}, false, {"dates.txt"}},
        {"a device that never ends", {}, "/dev/zero", "Path/File access error", {}, {}},
        {"a missing directory", {}, "NODIR/DATES.TXT", "Path not found", {}, {}},
        {"an unreadable file", {{"dates.txt", daily}}, "DATES.TXT", "Permission denied", {}, {}, {}, {}, true},
        {"a file replaced by another program at the menu",
         {{"dates.txt", reminderLine("Mon", "Gym", "W", "DM")}},
         "DATES.TXT",
         nullptr,
         {},
         daily,
         {{daily + friday, "", "r"},
          {{}, "Water plants", ""},
          {{}, removeQuestion, "s\r"},
          {{}, "Team meeting", ""},
          {{}, removeQuestion, "r\r"},
          {{}, "file(s) copied", ""}}},
    };
    std::string notChecked;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& [name, bytes] : c.files) dir.writeFile(name, bytes);
        for (const std::string& name : c.directories) std::filesystem::create_directory(dir.file(name));
        for (const std::string& name : c.pipes) ::mkfifo(dir.file(name).c_str(), 0644);
        // Kept for the whole run: the shell reads the script by its path after the start.
        std::optional<AsUser> asNobody;
        if (c.unreadable) {
            ::chmod(dir.file(c.files[0].first).c_str(), 0);
            // Root reads every file: the run then goes as nobody, who may enter the directories.
            if (::geteuid() == 0) {
                if (!std::filesystem::exists("/usr/bin/setpriv")) {
                    notChecked += std::string(" ") + c.what + ";";
                    continue;
                }
                ::chmod(dir.path().c_str(), 0777);
                asNobody.emplace(65534);
            }
        }
        const bool large = c.files.size() == 1 && c.files[0].second.size() > (1u << 20);
        const double seconds = large ? 30 : 10;
        PtyRun run(dir, withArgs({"7", "1", "X", c.name}));
        if (c.report) {
            ASSERT_TRUE(run.waitFor(std::string(c.report) + " in module AGENDUM  at address ", seconds));
            ASSERT_TRUE(answerReport(run));
        } else {
            ASSERT_TRUE(waitForMenu(run, seconds));
            const int menuTop = run.terminal().cursorRow() - 6;
            const int firstDue = menuTop - 1 - static_cast<int>(c.dueRows.size());
            EXPECT_EQ(run.rowText(menuTop - 1), "") << run.describe();
            for (std::size_t i = 0; i < c.dueRows.size(); ++i) {
                const int row = firstDue + static_cast<int>(i);
                EXPECT_EQ(run.rowText(row), c.dueRows[i]) << run.describe();
                for (int column = 1; column <= 80; ++column) {
                    EXPECT_EQ(run.terminal().attributeAt(row, column), 7) << "row " << row << ", column " << column;
                }
            }
            for (const Step& step : c.steps) {
                if (step.replaceWith) replaceFile(dir, c.files[0].first, *step.replaceWith);
                if (!step.waitFor.empty()) {
                    ASSERT_TRUE(run.waitFor(step.waitFor));
                }
                run.type(step.keys);
            }
            if (!c.steps.empty()) {
                ASSERT_TRUE(waitForMenu(run));
            }
            run.type("c");
        }
        ASSERT_TRUE(run.endsWithin(seconds));
        EXPECT_TRUE(exitedWith(run.waitStatus(), c.report ? reportStatus(c.report) : 0)) << run.describe();
        EXPECT_EQ(run.termiosChanges(), "");
        EXPECT_EQ(attributeAfterTheEnd(run.terminal()), 7);
        EXPECT_TRUE(run.terminal().unhandled().empty()) << run.describe();

        std::vector<std::string> allowed = {scratchName};
        for (const auto& [name, bytes] : c.files) allowed.push_back(name);
        allowed.insert(allowed.end(), c.directories.begin(), c.directories.end());
        allowed.insert(allowed.end(), c.pipes.begin(), c.pipes.end());
        for (const std::string& name : dir.entries()) {
            EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), name) != allowed.end()) << "stray file " << name;
        }
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const auto& [name, bytes] = c.files[i];
            if (c.unreadable) ::chmod(dir.file(name).c_str(), 0644);
            EXPECT_TRUE(sameBytes(dir.readFile(name), i == 0 && c.after ? *c.after : bytes)) << name;
        }
    }
    if (!notChecked.empty()) GTEST_SKIP() << "running as root without setpriv (util-linux), not checked as nobody:" << notChecked;
}

// With too little memory for the start (ulimit -v a few MB) the run ends with "Out of memory" and
// status 7, never with an abort. Where exactly the memory runs out depends on the build, so the
// limit goes up in steps from where the program cannot even be loaded to where it runs.
TEST_F(Hardening, TooLittleMemoryEndsWithOutOfMemory) {
#ifdef AGENDUM_SANITIZED
    GTEST_SKIP() << "a sanitizer build reserves more address space than the limit allows";
#endif
    TempDir dir;
    dir.writeFile("DATES.TXT", reminderLine("DAILY", "Water plants", "D", "DM"));
    int outOfMemory = 0;
    int normal = 0;
    for (std::uint64_t kib = 3000; kib <= 16000; kib += 100) {
        SCOPED_TRACE(testing::Message() << "ulimit -v " << kib);
        // Without the date faker, which crashes itself in a band of limits where its own set-up
        // finds no memory.
        const PipeResult run =
            runThroughPipes(dir, {"7", "1", "X", "DATES.TXT"}, "c", 10, "C.UTF-8", {"LD_PRELOAD"}, kib * 1024);
        ASSERT_TRUE(run.finished) << run.output;
        // Just above the limits where the program cannot be loaded, the loader itself may crash
        // while it sets up the threads' storage, before the program runs: silently, and only below
        // every limit at which the program has run.
        if (WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGSEGV && run.output.empty() &&
            outOfMemory == 0 && normal == 0)
            continue;
        ASSERT_TRUE(WIFEXITED(run.waitStatus)) << run.waitStatus << "\n" << run.output;
        const int status = WEXITSTATUS(run.waitStatus);
        if (status == 127 && run.output.find("error while loading shared libraries") != std::string::npos) continue;
        if (status == 7) {
            ++outOfMemory;
            EXPECT_TRUE(run.output.ends_with("agendum: Out of memory (error 7)\n") ||
                        run.output.ends_with("agendum: a text needed more memory than the program may use\n"))
                << run.output;
        } else {
            EXPECT_EQ(status, 0) << run.output;
            ++normal;
        }
    }
    EXPECT_GT(outOfMemory, 0) << "no limit made the program run out of memory";
    EXPECT_GT(normal, 0) << "no limit let the program run";
    EXPECT_TRUE(sameBytes(dir.readFile("DATES.TXT"), reminderLine("DAILY", "Water plants", "D", "DM")));
}

}  // namespace
}  // namespace agendum
