#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/terminal_model.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace agendum {

// The preload library that fakes the date, or "" when it is not installed.
std::string fakeTimeLibrary();
// The program under test: AGENDUM_BINARY, else build/agendum of the source tree.
std::string agendumBinary();

inline constexpr const char* fakedDate = "@1990-06-15 10:00:00";

// The program's command line and its whole environment for a run in dir (nothing of the
// caller's leaks in: NO_COLOR, a real TERM...), made before the fork.
class ProgramLaunch {
public:
    ProgramLaunch(const TempDir& dir, const std::vector<std::string>& args, const std::string& lang = "C.UTF-8",
                  const std::vector<std::string>& extraEnvironment = {});  // as RunOptions::environment
    ProgramLaunch(const ProgramLaunch&) = delete;
    ProgramLaunch& operator=(const ProgramLaunch&) = delete;
    // In the child: into dir and over to the program. Returns an exit code only when that fails.
    int exec();

private:
    std::string work_;
    std::vector<std::string> argumentTexts_;
    std::vector<std::string> environmentTexts_;
    std::vector<char*> arguments_;
    std::vector<char*> environment_;
};

// While it lives, the program runs as the user uid, with that group and no others, through a
// script that the harness starts in its place (as AGENDUM_BINARY); keep it for the whole run, as
// the shell reads the script by its path after the start. The date faker's shared memory belongs
// to root, so only the program itself is started with it, and on its own.
class AsUser {
public:
    explicit AsUser(int uid);
    ~AsUser();
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;

private:
    TempDir scriptDir_{"agendum-as-user"};
    std::string previous_;
};

struct RunOptions {
    std::vector<std::string> args;
    // Standard input from /dev/null, or closed, while the output still goes to the terminal.
    bool inputFromNull = false;
    bool inputClosed = false;
    std::string lang = "C.UTF-8";
    // What the terminal showed before the start (rows from 1 on) and where its cursor stood.
    std::vector<std::string> earlierRows;
    int cursorRow = 1;
    // Entries for the child's environment (NO_COLOR=1, say): one replaces the harness's entry of
    // that name, and a name alone ("TERM") removes it.
    std::vector<std::string> environment;
    // Libraries preloaded behind the date's.
    std::vector<std::string> preload;
    // The child's address-space limit in bytes (as ulimit -v sets it), or none.
    std::optional<std::uint64_t> addressSpaceLimit;
};

// The program on a 25 x 80 pseudo-terminal with the faked date, working in the directory it is
// given (which is also its HOME). Its output is replayed into a TerminalModel; every wait has a
// deadline, after which the child is killed and the wait fails with what the screen showed.
class PtyRun {
public:
    PtyRun(const TempDir& dir, const RunOptions& options);
    ~PtyRun();
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    // Waits until text has been printed after the previous match (texts are matched in order).
    testing::AssertionResult waitFor(std::string_view text, double seconds = 10);
    // Waits until the terminal satisfies done; what names it in the failure message.
    testing::AssertionResult waitUntil(const std::function<bool(const TerminalModel&)>& done, std::string_view what,
                                       double seconds = 10);
    // Where the last match ended in terminal().printed().
    std::size_t matchEnd() const { return matched_; }
    // Sends bytes as the terminal's keyboard does.
    void type(std::string_view keys);
    // Writes bytes to the terminal as another program on it does (the shell while the program is
    // stopped); they reach the model in order with the program's own.
    void showFromAnotherProgram(std::string_view bytes);
    void sendSignal(int signalNumber);
    pid_t pid() const { return child_.pid(); }
    // Waits for the end of the program, reading its output meanwhile; waitStatus() holds it then.
    testing::AssertionResult endsWithin(double seconds = 10);
    // Reads output for that long; true when the program is still running afterwards.
    bool stillRunningAfter(double seconds);
    // The wait status from waitpid.
    int waitStatus() const { return child_.status(); }
    // Seconds from the start to the moment the last waited-for text arrived.
    double secondsToLastMatch() const;

    const TerminalModel& terminal() const { return terminal_; }
    // Every byte the program wrote to its terminal, as it came.
    const std::string& raw() const { return raw_; }
    std::string rowText(int row) const { return terminal_.rowText(row); }
    // "" when the terminal's termios are as they were before the start, else what differs.
    std::string termiosChanges() const;
    std::string describe() const;

private:
    // Reads what is there within the timeout; false when the child has ended.
    bool pump(std::chrono::milliseconds timeout);
    // True once the child has ended, with its last output read.
    bool reap();
    testing::AssertionResult timedOut(const std::string& what);

    TerminalModel terminal_;
    std::string raw_;
    int master_ = -1;
    int slave_ = -1;
    ChildProcess child_;
    std::size_t matched_ = 0;
    termios before_{};
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastMatch_;
    std::chrono::steady_clock::time_point lastRead_;
};

struct PipeResult {
    bool finished = false;
    int waitStatus = 0;
    std::string output;
};

// The program with standard input from a pipe holding input and its output (standard error
// included) into a pipe, with no controlling terminal at all; lang is its LANG, and environment
// as RunOptions::environment.
PipeResult runThroughPipes(const TempDir& dir, const std::vector<std::string>& args, std::string_view input,
                           double seconds = 10, const std::string& lang = "C.UTF-8",
                           const std::vector<std::string>& environment = {});

// Waits for the main menu's last line and its frame below.
testing::AssertionResult waitForMenu(PtyRun& run, double seconds = 10);
// Answers a report's "Hit any key": keys typed during its pause are dropped, so a key goes in
// every quarter of a second until one ends the run.
testing::AssertionResult answerReport(PtyRun& run);

}  // namespace agendum
