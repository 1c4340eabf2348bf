#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace agendum {
namespace {

using Clock = std::chrono::steady_clock;

// A child that never ends by itself is killed at the deadline, not waited for.
TEST(ChildProcess, DeadlineKillsAHungChild) {
    ChildProcess child([] {
        for (;;) ::pause();
        return 0;
    });
    ASSERT_TRUE(child.started());
    const auto start = Clock::now();
    EXPECT_FALSE(child.waitEnd(Deadline(0.2)));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(WIFSIGNALED(child.status()) && WTERMSIG(child.status()) == SIGKILL) << child.describe();
    EXPECT_EQ(child.exitCode(), -1);
}

// Leaving the scope of a running child kills and reaps it: no process is left behind.
TEST(ChildProcess, GoingAwayKillsAndReaps) {
    pid_t pid = -1;
    {
        ChildProcess child([] {
            for (;;) ::pause();
            return 0;
        });
        pid = child.pid();
        ASSERT_GT(pid, 0);
    }
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, ExitCodesOfTheBody) {
    struct Case { int (*body)(); int code; } cases[] = {
        {[] { return 0; }, 0},
        {[] { return 61; }, 61},
        {[]() -> int { throw 1; }, 250},  // a throw ends the child, never the test program's run
    };
    for (const Case& c : cases) {
        ChildProcess child(c.body);
        ASSERT_TRUE(child.waitEnd(Deadline(10)));
        EXPECT_EQ(child.exitCode(), c.code) << child.describe();
    }
}

// A reader gets what was written before the writer went, and gives up at the deadline while a
// writer still holds the pipe open.
TEST(ChildProcess, ReadsStopAtTheEndOrTheDeadline) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ChildProcess writer([&] {
        ::close(fds[0]);
        return writeAll(fds[1], "one\ntwo") ? 0 : 1;
    });
    ::close(fds[1]);
    std::string text;
    EXPECT_TRUE(readUntilSeen(fds[0], text, "\n", Deadline(10)));
    EXPECT_TRUE(readUntilEnd(fds[0], text, Deadline(10)));
    EXPECT_EQ(text, "one\ntwo");
    EXPECT_FALSE(readUntilSeen(fds[0], text, "three", Deadline(10)));
    ::close(fds[0]);

    ASSERT_EQ(::pipe(fds), 0);
    std::string nothing;
    const auto start = Clock::now();
    EXPECT_FALSE(readUntilEnd(fds[0], nothing, Deadline(0.2)));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace agendum
