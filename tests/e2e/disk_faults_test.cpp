// The built program when the disk or the memory fails under it: a failed add leaves the reminder
// file byte for byte as it was, a line too large for the memory ends with the report, and after
// the report one line on standard error says what went wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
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

// From the menu through the add dialogue of a daily reminder, to the message typed and entered.
testing::AssertionResult typeDaily(PtyRun& run, const std::string& message) {
    run.type("a");
    if (auto shown = run.waitFor("(O)nce "); !shown) return shown;
    run.type("d");
    if (auto shown = run.waitFor("Accept (y/n)"); !shown) return shown;
    run.type("y");
    if (auto shown = run.waitFor("Enter reminder message"); !shown) return shown;
    run.type(message + "\r");
    return testing::AssertionSuccess();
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
    ASSERT_TRUE(typeDaily(run, "added"));
    ASSERT_TRUE(run.waitFor(reportLine(c.message)));
    ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
    ASSERT_TRUE(keyUntilTheEnd(run));
    EXPECT_TRUE(exitedWith(run.waitStatus(), reportStatus(c.message))) << run.describe();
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

// An add to a file that ends in a DOS Ctrl-Z replaces the file instead of writing over the mark:
// writes to the file itself that keep failing (so that a put-back would fail too) leave no part
// of the line before the mark, and a failing write of the replacement leaves the file as it was.
TEST(AddOverCtrlZ, LeavesNoPartOfTheLine) {
    if (fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    const std::string kept = reminderLine("12-25", "Christmas", "Y", "12-20");
    const std::string added = reminderLine("DAILY", "added", "D", "DM");
    const struct {
        const char* what;
        const char* file;
        std::size_t after;  // the start's own replacement writes kept first
        bool added;
    } cases[] = {{"writes to the file fail", "DATES.TXT", 4, true},
                 {"writes to the replacement fail", "*(deleted)", 2 * kept.size() + 4, false}};
    for (const auto& c : cases) {
        TempDir dir;
        dir.writeFile("DATES.TXT", kept + "\x1a");
        RunOptions options;
        options.args = {"7", "1", "X", "DATES.TXT"};
        options.preload = {faultLibrary};
        options.environment = {std::string("AGENDUM_FAULT_FILE=") + c.file,
                               "AGENDUM_FAULT_AFTER=" + std::to_string(c.after), "AGENDUM_FAULT_ERRNO=5",
                               "AGENDUM_FAULT_ALWAYS=1"};
        PtyRun run(dir, options);
        ASSERT_TRUE(run.waitFor(menuBottom)) << c.what << run.describe();
        // The start's rewrite drops a lone mark: a DOS program puts it back while the menu waits.
        dir.writeFile("DATES.TXT", kept + "\x1a");
        ASSERT_TRUE(typeDaily(run, "added"));
        if (c.added) {
            ASSERT_TRUE(run.waitFor("(O)nce ")) << c.what;
            run.type("e");
            ASSERT_TRUE(run.waitFor(menuBottom)) << c.what;
            run.type("c");
            EXPECT_TRUE(run.endsWithin()) << c.what;
        } else {
            ASSERT_TRUE(run.waitFor(reportLine("Device I/O error"))) << c.what << run.describe();
            ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
            ASSERT_TRUE(keyUntilTheEnd(run));
            EXPECT_TRUE(run.waitFor("; the new line was not added and the file is as it was\n", 0)) << run.describe();
        }
        EXPECT_TRUE(holdsExactly(dir.readFile("DATES.TXT"), c.added ? kept + added : kept + "\x1a")) << c.what;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"DATES.TXT", "{temp}.{x}"})) << c.what;
    }
}

// A full disk or quota while the daily pass writes what it keeps: the pass writes nothing more but
// reads and shows on, so every due reminder is on the screen before the report, however far into
// the file it stands; the file is not changed.
TEST(FullDiskInTheDailyPass, EveryDueReminderIsShownBeforeTheReport) {
    if (fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    // Far more than one write buffer of lines that are kept and never due between the two due ones.
    std::string before = reminderLine("DAILY", "First of the day", "D", "DM");
    while (before.size() < (1u << 20)) before += reminderLine("Xyz", std::string(90, 'k'), "W", "DM");
    before += reminderLine("DAILY", "Last of the day", "D", "DM");
    const std::pair<const char*, const char*> errors[] = {{"28", "No space left on device"},
                                                          {"122", "Disk quota exceeded"}};
    for (const auto& [error, reason] : errors) {
        SCOPED_TRACE(reason);
        TempDir dir;
        dir.writeFile("DATES.TXT", before);
        RunOptions options;
        options.args = {"7", "1", "X", "DATES.TXT"};
        options.preload = {faultLibrary};
        options.environment = {"AGENDUM_FAULT_FILE={temp}.{x}", "AGENDUM_FAULT_AFTER=0",
                               std::string("AGENDUM_FAULT_ERRNO=") + error};
        PtyRun run(dir, options);
        ASSERT_TRUE(run.waitFor("DAILY       First of the day"));
        ASSERT_TRUE(run.waitFor("DAILY       Last of the day"));
        ASSERT_TRUE(run.waitFor(reportLine("Disk full")));
        ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
        ASSERT_TRUE(keyUntilTheEnd(run));
        EXPECT_TRUE(run.waitFor(std::string("\nagendum: {temp}.{x}: ") + reason, 0)) << run.describe();
        EXPECT_TRUE(holdsExactly(dir.readFile("DATES.TXT"), before));
    }
}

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
    EXPECT_TRUE(exitedWith(run.waitStatus(), reportStatus("Out of memory"))) << run.describe();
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

// A start through another name of the file finds the copy that an update through the first name
// left, beside it or in another folder, and finishes that update before it reads the file.
TEST(InterruptedUpdate, IsFinishedThroughAnotherName) {
    if (fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    for (const std::string alias : {"ALIAS.TXT", "OTHER/ALIAS.TXT"}) {
        TempDir dir;
        dir.writeFile("DATES.TXT", expiredLine + keptLine);
        std::filesystem::create_directory(dir.file("OTHER"));
        std::filesystem::create_hard_link(dir.file("DATES.TXT"), dir.file(alias));
        interruptAnUpdate(dir, dailyRun());
        if (testing::Test::HasFatalFailure()) return;
        RunOptions throughAlias = dailyRun();
        throughAlias.args.back() = alias;
        EXPECT_TRUE(startAndLeave(dir, throughAlias)) << alias;
        EXPECT_TRUE(holdsExactly(dir.readFile(alias), keptLine)) << alias;
        std::vector<std::string> left = {"DATES.TXT", "OTHER", "{temp}.{x}"};
        if (alias == "ALIAS.TXT") left.insert(left.begin(), alias);
        EXPECT_EQ(dir.entries(), left) << alias;
        EXPECT_EQ(::getxattr(dir.file("DATES.TXT").c_str(), "user.agendum-restore", nullptr, 0), -1) << alias;
    }
}

// The copy of an update in place that cannot be removed afterwards is reported; a later start,
// after a line was added, removes it and keeps the line.
TEST(InterruptedUpdate, CopyLeftByAFailedRemovalIsNeverApplied) {
    if (fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    TempDir dir;
    dir.writeFile("DATES.TXT", expiredLine + keptLine);
    std::filesystem::create_hard_link(dir.file("DATES.TXT"), dir.file("ALIAS.TXT"));
    {
        RunOptions options = dailyRun();
        options.preload = {faultLibrary};
        options.environment = {"AGENDUM_FAULT_CALL=unlink", "AGENDUM_FAULT_FILE=*agendum-restore",
                               "AGENDUM_FAULT_ERRNO=5"};
        PtyRun run(dir, options);
        ASSERT_TRUE(run.waitFor(reportLine("Device I/O error"))) << run.describe();
        ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
        ASSERT_TRUE(keyUntilTheEnd(run));
        EXPECT_TRUE(
            run.waitFor("\nagendum: DATES.TXT: the file was updated, but the copy of its new version, .DATES.TXT."
                        "agendum-restore.",
                        0))
            << run.describe();
        EXPECT_TRUE(
            run.waitFor(", could not be removed; the next start sees that the file holds its bytes and removes "
                        "it (Input/output error)\n",
                        0))
            << run.describe();
    }
    ASSERT_TRUE(holdsExactly(dir.readFile("DATES.TXT"), keptLine));
    ASSERT_EQ(dir.entries().size(), 4u) << "the copy is left";
    const std::string added = reminderLine("DAILY", "Added since", "D", "DM");
    { std::ofstream(dir.file("DATES.TXT"), std::ios::app) << added; }
    EXPECT_TRUE(startAndLeave(dir, dailyRun()));
    EXPECT_TRUE(holdsExactly(dir.readFile("DATES.TXT"), keptLine + added));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"ALIAS.TXT", "DATES.TXT", "{temp}.{x}"}));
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

// A FAT file system through FUSE over a directory, for as long as it lives: no O_TMPFILE, no
// extended attributes, no owners or modes to set (every file has the mount's mode), names without
// regard to case.
class FatMount {
public:
    FatMount(std::string directory, const char* umask) : directory_(std::move(directory)) {
        if (::geteuid() != 0)
            why_ = "not root";
        else if (!std::filesystem::exists("/usr/sbin/mkfs.vfat"))
            why_ = "mkfs.vfat (Debian package dosfstools) is not installed";
        else if (!std::filesystem::exists("/usr/bin/fusefat"))
            why_ = "fusefat (Debian package fusefat) is not installed";
        else if (!std::filesystem::exists("/dev/fuse"))
            why_ = "no /dev/fuse";
        if (!why_.empty()) return;
        const std::string image = imageDir_.file("fat.img");
        const std::string make = "truncate -s 4M '" + image + "' && /usr/sbin/mkfs.vfat '" + image + "' >/dev/null";
        const std::string mount = "/usr/bin/fusefat -o rw+,umask=" + std::string(umask) + " '" + image + "' '" +
                                  directory_ + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0)
            why_ = "mkfs.vfat failed";
        else if (std::system(mount.c_str()) != 0)
            why_ = "fusefat could not mount the image";
    }
    ~FatMount() {
        // A failed unmount changes no result; no later run uses this folder.
        if (why_.empty() && std::system(("fusermount -u '" + directory_ + "'").c_str()) != 0) {}
    }
    FatMount(const FatMount&) = delete;
    FatMount& operator=(const FatMount&) = delete;
    const std::string& whyNot() const { return why_; }

private:
    TempDir imageDir_{"agendum-fat"};
    std::string directory_;
    std::string why_;
};

// One daily reminder added through the menu's add dialogue.
testing::AssertionResult addDaily(PtyRun& run, const std::string& message) {
    if (auto typed = typeDaily(run, message); !typed) return typed;
    if (auto shown = run.waitFor("(O)nce "); !shown) return shown;
    run.type("e");
    return run.waitFor(menuBottom);
}

// A whole run on a FAT mount, the reminder file named in another case than it has: the daily pass
// drops the expired line through a named staging, an add appends, and nothing else is left.
TEST(FatMount, RunsOnAFileSystemWithoutOwnersModesOrNamelessFiles) {
    if (fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    TempDir dir;
    const FatMount fat(dir.path(), "0022");
    if (!fat.whyNot().empty()) GTEST_SKIP() << "no FAT mount: " << fat.whyNot();
    dir.writeFile("DATES.TXT", expiredLine + keptLine);
    RunOptions options = dailyRun();
    options.args.back() = "dates.txt";
    {
        PtyRun run(dir, options);
        ASSERT_TRUE(run.waitFor(menuBottom)) << run.describe();
        ASSERT_TRUE(addDaily(run, "Added"));
        run.type("c");
        ASSERT_TRUE(run.endsWithin());
        EXPECT_TRUE(WIFEXITED(run.waitStatus()) && WEXITSTATUS(run.waitStatus()) == 0) << run.describe();
    }
    EXPECT_TRUE(holdsExactly(dir.readFile("DATES.TXT"), keptLine + reminderLine("DAILY", "Added", "D", "DM")));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"DATES.TXT", "{temp}.{x}"}));
}

// The scratch file on a FAT mount beside a reminder file elsewhere: execute bits, which the mount
// gives every file, do not make it more readable; where the mount's modes let more users read it
// than may read the reminder file, the words say so and what to do, and nothing changes.
TEST(FatMount, ScratchFileAsPrivateAsTheMountAllows) {
    if (fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    const struct {
        mode_t reminderMode;
        bool refused;
    } cases[] = {{0644, false}, {0600, true}};
    for (const auto& c : cases) {
        TempDir dir;
        TempDir home;
        const FatMount fat(dir.path(), "0022");
        if (!fat.whyNot().empty()) GTEST_SKIP() << "no FAT mount: " << fat.whyNot();
        home.writeFile("DATES.TXT", expiredLine + keptLine);
        ::chmod(home.file("DATES.TXT").c_str(), c.reminderMode);
        RunOptions options = dailyRun();
        options.args.back() = home.file("DATES.TXT");
        PtyRun run(dir, options);
        if (c.refused) {
            EXPECT_TRUE(run.waitFor(reportLine("Path/File access error")));
            EXPECT_TRUE(run.waitFor("Hit any key to return to system"));
            EXPECT_TRUE(keyUntilTheEnd(run));
            EXPECT_TRUE(
                run.waitFor("{temp}.{x}: the file system here makes every new file readable more widely (mode "
                            "0755) than the reminder file (0600), so the scratch file cannot be as private as "
                            "the reminder file; nothing was written. Start AGENDUM in a folder on a file "
                            "system with owners and modes, or let the reminder file be read as widely (chmod)",
                            0))
                << run.describe();
            EXPECT_TRUE(holdsExactly(home.readFile("DATES.TXT"), expiredLine + keptLine));
        } else {
            EXPECT_TRUE(run.waitFor(menuBottom)) << run.describe();
            run.type("c");
            EXPECT_TRUE(run.endsWithin());
            EXPECT_TRUE(holdsExactly(home.readFile("DATES.TXT"), keptLine));
        }
    }
}

struct ShimCase {
    const char* what;
    std::vector<std::string> shim;  // the fault library's settings; "{dir}" is the folder's name
    bool twoNames;                  // DATES.TXT has a second name, so it is updated in place
    uid_t owner;                    // of DATES.TXT
    const char* message;            // the report, or none for a run that reaches the menu
    const char* detail;             // what standard error says after it
    bool replaced;                  // the file holds the pass's bytes, else its old ones
};

void PrintTo(const ShimCase& c, std::ostream* out) { *out << c.what; }

const std::string racingLine = reminderLine("DAILY", "Saved by another program", "D", "DM");

class DailyPassUnderTheShim : public testing::TestWithParam<ShimCase> {};

// The daily pass drops an expired line while the fault library takes a feature away (the run
// reaches the menu, the file replaced, nothing left beside it) or fails a step of the replacement
// (the report, with words on standard error, and no line lost: the old bytes or the new ones).
TEST_P(DailyPassUnderTheShim, ReplacesTheFileOrReportsWithNothingLost) {
    const ShimCase& c = GetParam();
    if (fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    if (c.owner != 0 && ::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    TempDir dir;
    dir.writeFile("DATES.TXT", expiredLine + keptLine);
    ASSERT_EQ(::chown(dir.file("DATES.TXT").c_str(), c.owner, c.owner), 0);
    if (c.twoNames) std::filesystem::create_hard_link(dir.file("DATES.TXT"), dir.file("ALIAS.TXT"));
    RunOptions options = dailyRun();
    options.preload = {faultLibrary};
    const std::string folder = std::filesystem::path(dir.path()).filename().string();
    for (std::string setting : c.shim) {
        if (const std::size_t at = setting.find("{dir}"); at != std::string::npos) setting.replace(at, 5, folder);
        if (const std::size_t at = setting.find("{path}"); at != std::string::npos) setting.replace(at, 6, dir.path());
        options.environment.push_back(setting);
    }
    {
        PtyRun run(dir, options);
        if (c.message) {
            ASSERT_TRUE(run.waitFor(reportLine(c.message))) << run.describe();
            ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
            ASSERT_TRUE(keyUntilTheEnd(run));
            EXPECT_TRUE(run.waitFor(c.detail, 0)) << run.describe();
        } else {
            ASSERT_TRUE(run.waitFor(menuBottom)) << run.describe();
            run.type("c");
            ASSERT_TRUE(run.endsWithin());
        }
    }
    // The racing save is a line appended to the old bytes.
    const bool raced = std::string(c.what).starts_with("another program");
    const std::string expected = c.replaced ? keptLine : expiredLine + keptLine + (raced ? racingLine : "");
    EXPECT_TRUE(holdsExactly(dir.readFile("DATES.TXT"), expected));
    std::vector<std::string> left = {"DATES.TXT", "{temp}.{x}"};
    if (c.twoNames) left.insert(left.begin(), "ALIAS.TXT");
    if (!c.message) {
        EXPECT_EQ(dir.entries(), left);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shim, DailyPassUnderTheShim,
    testing::Values(
        ShimCase{"no nameless files (O_TMPFILE)",
                 {"AGENDUM_FAULT_CALL=tmpfile", "AGENDUM_FAULT_ALWAYS=1", "AGENDUM_FAULT_ERRNO=95"},
                 false,
                 0,
                 nullptr,
                 nullptr,
                 true},
        ShimCase{"no fallocate",
                 {"AGENDUM_FAULT_CALL=fallocate", "AGENDUM_FAULT_FILE=*(deleted)", "AGENDUM_FAULT_ALWAYS=1",
                  "AGENDUM_FAULT_ERRNO=95"},
                 false,
                 0,
                 nullptr,
                 nullptr,
                 true},
        ShimCase{"no extended attributes",
                 {"AGENDUM_FAULT_CALL=listxattr", "AGENDUM_FAULT_ALWAYS=1", "AGENDUM_FAULT_ERRNO=95"},
                 false,
                 0,
                 nullptr,
                 nullptr,
                 true},
        ShimCase{"no link through a descriptor (a kernel before 6.10)",
                 {"AGENDUM_FAULT_CALL=descriptorlink", "AGENDUM_FAULT_ALWAYS=1", "AGENDUM_FAULT_ERRNO=2"},
                 false,
                 0,
                 nullptr,
                 nullptr,
                 true},
        ShimCase{"no openat2",
                 {"AGENDUM_FAULT_CALL=openat2", "AGENDUM_FAULT_ALWAYS=1", "AGENDUM_FAULT_ERRNO=38"},
                 false,
                 0,
                 nullptr,
                 nullptr,
                 true},
        ShimCase{"no owner can be given",
                 {"AGENDUM_FAULT_CALL=fchown", "AGENDUM_FAULT_FILE=*(deleted)", "AGENDUM_FAULT_ALWAYS=1",
                  "AGENDUM_FAULT_ERRNO=1"},
                 false,
                 65534,
                 nullptr,
                 nullptr,
                 true},
        ShimCase{"the staged file's sync fails",
                 {"AGENDUM_FAULT_CALL=fsync", "AGENDUM_FAULT_FILE=*(deleted)", "AGENDUM_FAULT_ERRNO=5"},
                 false,
                 0,
                 "Device I/O error",
                 "\nagendum: DATES.TXT: Input/output error\n",
                 false},
        ShimCase{"the folder's sync after the rename fails",
                 {"AGENDUM_FAULT_CALL=fsync", "AGENDUM_FAULT_FILE={dir}", "AGENDUM_FAULT_ERRNO=5"},
                 false,
                 0,
                 "Device I/O error",
                 "\nagendum: DATES.TXT: the new version is in its place, but its folder could not be synced: a crash "
                 "of the machine could still bring back the old one (Input/output error)\n",
                 true},
        ShimCase{"the copy's sync fails in an update in place",
                 {"AGENDUM_FAULT_CALL=fsync", "AGENDUM_FAULT_FILE=*(deleted)", "AGENDUM_FAULT_ERRNO=5"},
                 true,
                 0,
                 "Device I/O error",
                 "\nagendum: DATES.TXT: Input/output error\n",
                 false},
        ShimCase{"the folder's sync after the copy is named fails",
                 {"AGENDUM_FAULT_CALL=fsync", "AGENDUM_FAULT_FILE={dir}", "AGENDUM_FAULT_ERRNO=5"},
                 true,
                 0,
                 "Device I/O error",
                 "\nagendum: DATES.TXT: the copy of its new version could not be made durable (its folder's sync "
                 "failed), so the file was not changed (Input/output error)\n",
                 false},
        ShimCase{"another program saves while the staged file is synced",
                 {"AGENDUM_FAULT_CALL=fsync", "AGENDUM_FAULT_FILE=*(deleted)", "AGENDUM_FAULT_APPEND={path}/DATES.TXT",
                  "AGENDUM_FAULT_TEXT=" + racingLine},
                 false,
                 0,
                 "Path/File access error",
                 "\nagendum: DATES.TXT: another program changed the file while AGENDUM had it open; its version was "
                 "kept\n",
                 false}),
    [](const testing::TestParamInfo<ShimCase>& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

}  // namespace
}  // namespace agendum
