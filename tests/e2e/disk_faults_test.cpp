// The built program when the disk or the memory fails under it: a failed add leaves the reminder
// file byte for byte as it was, a line too large for the memory ends with the report, and after
// the report one line on standard error says what went wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/reminder_line.h"
#include "tests/e2e/pty_run.h"
#include "tests/support/boxes.h"

namespace agendum {
namespace {

const std::string menuBottom = menuBox[5];

// The preloaded library that makes one write or fsync fail, built beside this test.
const std::string faultLibrary = AGENDUM_FAULT_LIBRARY;

// A small tmpfs over a directory, for as long as it lives.
class SmallDisk {
public:
    explicit SmallDisk(std::string directory) : directory_(std::move(directory)) {
        if (::geteuid() != 0) {
            why_ = "not root";
        } else if (::mount("tmpfs", directory_.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
            why_ = std::string("mount: ") + std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (why_.empty()) ::umount2(directory_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    // Why there is no tmpfs, or "" when it is mounted.
    const std::string& whyNot() const { return why_; }

    // Takes every free byte with a filler file.
    void fill() const {
        const int fd = ::open((directory_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, "f", 1) > 0) {
        }
        ::close(fd);
    }

private:
    std::string directory_;
    std::string why_;
};

// Answers "Hit any key": keys typed during its pause are dropped, so one goes in every quarter of a
// second until the program has ended.
testing::AssertionResult keyUntilTheEnd(PtyRun& run) {
    for (int i = 0; i < 40; ++i) {
        run.type(" ");
        if (!run.stillRunningAfter(0.25)) return run.endsWithin(1);
    }
    return testing::AssertionFailure() << "no key ended the report\n" << run.describe();
}

// Whether the file holds exactly before; on a mismatch only its size and its last bytes are shown.
testing::AssertionResult holdsExactly(const std::optional<std::string>& file, const std::string& before) {
    if (file == before) return testing::AssertionSuccess();
    if (!file) return testing::AssertionFailure() << "the file is gone";
    return testing::AssertionFailure() << file->size() << " bytes where " << before.size() << " were; it ends in "
                                       << testing::PrintToString(file->substr(file->size() < 40 ? 0 : file->size() - 40));
}

std::string reportLine(const std::string& message) { return "\n" + message + " in module AGENDUM  at address "; }

struct AppendFault {
    const char* what;
    // Chooses the shim's fault; none means the tmpfs, filled while the menu waits.
    std::vector<std::string> shim;
    const char* message;
    const char* reason;
};

void PrintTo(const AppendFault& fault, std::ostream* out) { *out << fault.what; }

class FailedAdd : public testing::TestWithParam<AppendFault> {};

// After any failed add the reminder file holds exactly its old bytes, the report shows, and no
// later close sends the line again.
TEST_P(FailedAdd, LeavesTheFileAsItWas) {
    const AppendFault& c = GetParam();
    if (fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    TempDir dir;
    std::optional<SmallDisk> disk;
    if (c.shim.empty()) {
        disk.emplace(dir.path());
        if (!disk->whyNot().empty()) GTEST_SKIP() << "no small tmpfs for the full disk: " << disk->whyNot();
    }
    // 4094 bytes: two bytes free in the file's last page, so a full tmpfs takes "DA" of the line.
    const std::string before = reminderLine("12-25", std::string(4077, 'x'), "Y", "12-20");
    ASSERT_EQ(before.size(), 4094u);
    dir.writeFile("DATES.TXT", before);

    RunOptions options;
    options.args = {"7", "1", "X", "DATES.TXT"};
    if (!c.shim.empty()) {
        options.preload = {faultLibrary};
        options.environment = c.shim;
        options.environment.push_back("AGENDUM_FAULT_FILE=DATES.TXT");
    }
    PtyRun run(dir, options);
    ASSERT_TRUE(run.waitFor(menuBottom));
    if (disk) disk->fill();
    run.type("a");
    ASSERT_TRUE(run.waitFor("(O)nce "));
    run.type("d");
    ASSERT_TRUE(run.waitFor("Accept (y/n)"));
    run.type("y");
    ASSERT_TRUE(run.waitFor("Enter reminder message"));
    run.type("added\r");
    ASSERT_TRUE(run.waitFor(reportLine(c.message)));
    ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
    ASSERT_TRUE(keyUntilTheEnd(run));
    EXPECT_TRUE(WIFEXITED(run.waitStatus()) && WEXITSTATUS(run.waitStatus()) == 0) << run.describe();
    // After the key wait, on the terminal's own colours.
    EXPECT_TRUE(run.waitFor(std::string("\nagendum: DATES.TXT: ") + c.reason +
                            "; the new line was not added and the file is as it was\n", 0))
        << run.describe();

    EXPECT_TRUE(holdsExactly(dir.readFile("DATES.TXT"), before));
    std::vector<std::string> left = {"DATES.TXT", "{temp}.{x}"};
    if (disk) left.insert(left.begin() + 1, "filler");
    EXPECT_EQ(dir.entries(), left) << "no staging file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedAdd,
    testing::Values(AppendFault{"full tmpfs, two bytes left in the last page", {}, "Disk full", "No space left on device"},
                    AppendFault{"write fails after four bytes",
                                {"AGENDUM_FAULT_AFTER=4", "AGENDUM_FAULT_ERRNO=5"},
                                "Device I/O error",
                                "Input/output error"},
                    AppendFault{"write fails whole",
                                {"AGENDUM_FAULT_AFTER=0", "AGENDUM_FAULT_ERRNO=28"},
                                "Disk full",
                                "No space left on device"},
                    AppendFault{"sync after the line fails",
                                {"AGENDUM_FAULT_FSYNC=1", "AGENDUM_FAULT_ERRNO=5"},
                                "Device I/O error",
                                "Input/output error"}),
    [](const testing::TestParamInfo<AppendFault>& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

// A reminder line larger than the memory the program may have ends with "Out of memory", not an
// abort; the file keeps its bytes and no staging file is left.
TEST(OutOfMemory, HugeLineEndsWithTheReport) {
#ifdef AGENDUM_SANITIZED
    GTEST_SKIP() << "a sanitizer build reserves more address space than the limit allows";
#endif
    if (fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    TempDir dir;
    const std::string before =
        reminderLine("DAILY", "Walk", "D", "DM") + reminderLine("12-25", std::string(300u << 20, 'x'), "Y", "12-20");
    dir.writeFile("DATES.TXT", before);

    RunOptions options;
    options.args = {"7", "1", "X", "DATES.TXT"};
    // Below the line's own length, so that no way of holding the line can fit.
    options.addressSpaceLimit = 250000ull * 1024;  // ulimit -v 250000
    PtyRun run(dir, options);
    ASSERT_TRUE(run.waitFor("DAILY       Walk", 30));
    ASSERT_TRUE(run.waitFor(reportLine("Out of memory"), 30));
    ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
    ASSERT_TRUE(keyUntilTheEnd(run));
    EXPECT_TRUE(WIFEXITED(run.waitStatus()) && WEXITSTATUS(run.waitStatus()) == 0) << run.describe();
    EXPECT_TRUE(run.waitFor("\nagendum: DATES.TXT line 2 is longer than the memory the program may use\n", 0))
        << run.describe();

    EXPECT_TRUE(holdsExactly(dir.readFile("DATES.TXT"), before));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"DATES.TXT", "{temp}.{x}"}));
}

const std::string expiredLine = reminderLine("1990-01-01", "Expired", "O", "1990-01-01");
const std::string keptLine = reminderLine("DAILY", "Walk", "D", "DM");

// A start whose daily pass updates DATES.TXT in place (it has a second name, ALIAS.TXT) and drops
// the expired line, until a failing write leaves the update half done and its synced copy beside
// the file.
void interruptAnUpdate(const TempDir& dir, RunOptions options) {
    options.preload = {faultLibrary};
    options.environment = {"AGENDUM_FAULT_FILE=DATES.TXT", "AGENDUM_FAULT_AFTER=4", "AGENDUM_FAULT_ERRNO=5"};
    PtyRun run(dir, options);
    ASSERT_TRUE(run.waitFor(reportLine("Device I/O error")));
    ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
    ASSERT_TRUE(keyUntilTheEnd(run));
    ASSERT_NE(dir.readFile("DATES.TXT"), keptLine) << "the write fault did not interrupt the update";
    ASSERT_NE(dir.readFile("DATES.TXT"), expiredLine + keptLine) << "the write fault did not interrupt the update";
}

// The run's start up to the menu, left at once.
testing::AssertionResult startAndLeave(const TempDir& dir, const RunOptions& options) {
    PtyRun run(dir, options);
    if (auto shown = run.waitFor(menuBottom); !shown) return shown;
    run.type("c");
    return run.endsWithin();
}

RunOptions dailyRun() {
    RunOptions options;
    options.args = {"7", "1", "X", "DATES.TXT"};
    return options;
}

// The synced copy of an update in place is for the file it was made for: an editor's save renamed
// over the name since keeps the editor's bytes, and the copy, stale, is removed.
TEST(InterruptedUpdate, SparesAFileSavedInItsPlaceSince) {
    if (fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    TempDir dir;
    dir.writeFile("DATES.TXT", expiredLine + keptLine);
    std::filesystem::create_hard_link(dir.file("DATES.TXT"), dir.file("ALIAS.TXT"));
    interruptAnUpdate(dir, dailyRun());
    if (testing::Test::HasFatalFailure()) return;

    const std::string saved = reminderLine("DAILY", "Saved by the editor", "D", "DM");
    dir.writeFile("DATES.NEW", saved);
    std::filesystem::rename(dir.file("DATES.NEW"), dir.file("DATES.TXT"));
    EXPECT_TRUE(startAndLeave(dir, dailyRun()));
    EXPECT_TRUE(holdsExactly(dir.readFile("DATES.TXT"), saved));
    for (const std::string& name : dir.entries())
        EXPECT_EQ(name.find(".agendum-restore"), std::string::npos) << name << " is left";
}

// Another user's AGENDUM that meets the synced copy of the user's interrupted update, which it may
// not read, writes nothing into the half updated file (a line it added there would be overwritten
// when the user's next start finishes the update): its start ends with the report. The user's next
// start then finishes the update.
TEST(InterruptedUpdate, AnotherUsersRunLeavesItToTheUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as two users";
    if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    if (fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    constexpr uid_t user = 65534;
    constexpr uid_t otherUser = 4242;
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    // A file the two users share, under two names.
    dir.writeFile("DATES.TXT", expiredLine + keptLine);
    EXPECT_EQ(::chown(dir.file("DATES.TXT").c_str(), user, user), 0);
    ::chmod(dir.file("DATES.TXT").c_str(), 0666);
    std::filesystem::create_hard_link(dir.file("DATES.TXT"), dir.file("ALIAS.TXT"));
    {
        const AsUser asUser(user);
        interruptAnUpdate(dir, dailyRun());
        if (testing::Test::HasFatalFailure()) return;
    }
    const std::optional<std::string> halfDone = dir.readFile("DATES.TXT");
    {
        const AsUser asUser(otherUser);
        PtyRun run(dir, dailyRun());
        EXPECT_TRUE(run.waitFor(reportLine("Path/File access error")));
        EXPECT_TRUE(run.waitFor("Hit any key to return to system"));
        EXPECT_TRUE(keyUntilTheEnd(run));
        EXPECT_TRUE(run.waitFor("DATES.TXT: an interrupted update by another user is pending", 0)) << run.describe();
    }
    EXPECT_EQ(dir.readFile("DATES.TXT"), halfDone);
    {
        const AsUser asUser(user);
        EXPECT_TRUE(startAndLeave(dir, dailyRun()));
    }
    EXPECT_TRUE(holdsExactly(dir.readFile("DATES.TXT"), keptLine));
    EXPECT_TRUE(holdsExactly(dir.readFile("ALIAS.TXT"), keptLine));
}

}  // namespace
}  // namespace agendum
