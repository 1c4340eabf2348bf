#include "platform/files/linux_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>

#include "platform/files/file_table.h"
#include "platform/files/linux_support.h"
#include "platform/run_error.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_support.h"

namespace agendum {
namespace {

namespace fs = std::filesystem;

// How many descriptors of this process are open on the file of inode.
int descriptorsOn(ino_t inode) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        struct stat status {};
        if (::stat(entry.path().c_str(), &status) == 0 && status.st_ino == inode) ++count;
    }
    return count;
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text;
}


class LinuxFiles : public testing::Test {
protected:
    TempDir temp_{"agendum-posix"};
    fs::path dir_ = temp_.path();
    char* argv_[1] = {nullptr};
    LinuxSystem system_{1, argv_};
};

// The arguments after the program's name, each whole and as given.
TEST(LinuxSystem, CommandLineWords) {
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {}, {"r", "r", "s", "my dates.{x}"}, {"  r", "b  ", ""}, {"\xe4x", "-y"}}) {
        std::vector<char*> argv{const_cast<char*>("agendum")};
        for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        LinuxSystem system(static_cast<int>(argv.size()) - 1, argv.data());
        EXPECT_EQ(system.commandLineWords(), words);
    }
}

TEST(LinuxSystem, DateAndClockAreLocalTime) {
    char* argv[1] = {nullptr};
    LinuxSystem system(1, argv);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char expected[16];
    std::strftime(expected, sizeof expected, "%m-%d-%Y", &local);
    EXPECT_EQ(system.dateText(), expected);
    const float seconds = system.clockSeconds();
    const float expectedSeconds = static_cast<float>((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec);
    EXPECT_NEAR(seconds, expectedSeconds, 2.0f);
    EXPECT_GE(seconds, 0.0f);
    EXPECT_LT(seconds, 86400.0f);
}

TEST_F(LinuxFiles, NamesResolveWithoutRegardToCase) {
    fs::create_directories(dir_ / "Home" / "user");
    writeFileBytes(dir_ / "Home" / "user" / "dates.txt", "a\xf0\r\n");
    FileTable files(system_);
    const std::string base = upper(dir_.string());
    files.openFile(base + "/HOME/USER/DATES.TXT", "i", 1);
    EXPECT_EQ(files.readLine(1), "a\xf0");
    // A new file is created with its name as given, in the directory that matched.
    files.openFile(base + "/home/USER/New.{X}", "o", 2);
    files.writeLine(2, "n");
    files.closeAllFiles();
    EXPECT_EQ(readFileBytes(dir_ / "Home" / "user" / "New.{X}"), "n\r\n");
    // An exact match wins over another spelling.
    writeFileBytes(dir_ / "Home" / "user" / "DATES.TXT", "upper");
    EXPECT_EQ(system_.resolveName(base + "/HOME/USER/DATES.TXT"), (dir_ / "Home/user/DATES.TXT").string());
    EXPECT_EQ(system_.resolveName(base + "/HOME/USER/Dates.txt"), (dir_ / "Home/user/DATES.TXT").string());
}

// Among entries that match without regard to case, another user's never wins over the user's own
// (root's count as the user's), and a name to overwrite matches only the user's own.
TEST_F(LinuxFiles, CaseTwinsOfAnotherUserLose) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    const uid_t other = 4242;
    struct Case {
        std::vector<std::pair<std::string, uid_t>> entries;
        std::string name;
        NameMatch match;
        std::string resolved;
    } cases[] = {
        {{{"DATES", other}, {"dates", 0}}, "DATES", NameMatch::AnyOwner, "dates"},
        {{{"DATES", other}, {"Dates", other}}, "DATES", NameMatch::AnyOwner, "DATES"},
        {{{"Dates", other}, {"dates", other}}, "DATES", NameMatch::AnyOwner, "Dates"},
        {{{"DATES", 0}, {"dates", 0}}, "DATES", NameMatch::AnyOwner, "DATES"},
        {{{"MYDIR", other}, {"mydir", 0}}, "MYDIR/X", NameMatch::AnyOwner, "mydir/X"},
        {{{"{TEMP}.{X}", other}}, "{temp}.{x}", NameMatch::OwnFile, "{temp}.{x}"},
        {{{"{TEMP}.{X}", other}}, "{temp}.{x}", NameMatch::AnyOwner, "{TEMP}.{X}"},
        {{{"{TEMP}.{X}", 0}}, "{temp}.{x}", NameMatch::OwnFile, "{TEMP}.{X}"},
        {{{"{temp}.{x}", other}, {"{TEMP}.{X}", 0}}, "{temp}.{x}", NameMatch::OwnFile, "{TEMP}.{X}"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const auto& [entry, owner] : c.entries) {
            writeFileBytes(dir_ / entry, "x");
            EXPECT_EQ(::chown((dir_ / entry).c_str(), owner, owner), 0) << entry;
        }
        EXPECT_EQ(system_.resolveName((dir_ / c.name).string(), c.match), (dir_ / c.resolved).string()) << c.name;
    }
}

TEST_F(LinuxFiles, OpenFailuresBecomeErrorNumbers) {
    fs::create_directories(dir_ / "sub");
    writeFileBytes(dir_ / "ro", "x");
    fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct Case {
        std::string name;
        const char* mode;
        int error;
    } cases[] = {
        {"missing", "i", 53},        {"nodir/x", "i", 76},       {"nodir/x", "o", 76},
        {"sub", "i", 75},            {"sub", "o", 75},           {std::string(300, 'n'), "o", 64},
        {"ro", "o", 75},             {"ro", "a", 75},            {"ro", "i", 0},
        {"ro/x", "i", 76},
    };
    for (const Case& c : cases) {
        FileTable files(system_);
        EXPECT_EQ(errorOf([&] { files.openFile((dir_ / c.name).string(), c.mode, 1); }), c.error)
            << c.name.substr(0, 10) << " " << c.mode;
    }
}

// One file reached by two names is one open file: writing it while it is read would cut it short.
// A symbolic link to it is refused for overwriting as any link is (75), before that.
TEST_F(LinuxFiles, OneFileUnderAnotherNameIsAlreadyOpen) {
    const std::string lines = "a\xf0\r\nb\xf0\r\n";
    writeFileBytes(dir_ / "dates", lines);
    writeFileBytes(dir_ / "other", lines);
    fs::create_symlink("dates", dir_ / "link");
    const std::string direct = (dir_ / "dates").string();
    const struct {
        std::string alias;
        int overwriteError;
    } aliases[] = {{(dir_ / "." / "dates").string(), 55}, {(dir_ / "link").string(), 75}};
    for (const auto& entry : aliases) {
        const std::string& alias = entry.alias;
        FileTable files(system_);
        files.openFile(direct, "i", 1);
        EXPECT_EQ(errorOf([&] { files.openFile(alias, "o", 2); }), entry.overwriteError) << alias;
        EXPECT_EQ(errorOf([&] { files.openFile(alias, "a", 2); }), 55) << alias;
        files.openFile((dir_ / "other").string(), "o", 2);  // another file with the same bytes
        files.closeAllFiles();
    }
    EXPECT_EQ(readFileBytes(dir_ / "dates"), lines);
    EXPECT_EQ(readFileBytes(dir_ / "other"), "");
}

// As an unprivileged user, in a child: the system's own refusals.
TEST_F(LinuxFiles, RefusalsOfAnUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    writeFileBytes(dir_ / "secret", "x");
    fs::permissions(dir_ / "secret", fs::perms::owner_read | fs::perms::owner_write);
    writeFileBytes(dir_ / "theirs", "x");
    fs::permissions(dir_ / "theirs", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                              fs::perms::group_read | fs::perms::others_read);
    struct Case {
        const char* name;
        const char* mode;
        int error;
    } cases[] = {{"secret", "i", 70}, {"theirs", "o", 75}, {"theirs", "i", 0}, {"created", "o", 75}};
    for (const Case& c : cases) {
        ChildProcess child([&] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 254;
            char* argv[1] = {nullptr};
            LinuxSystem system(1, argv);
            FileTable files(system);
            return errorOf([&] { files.openFile((dir_ / c.name).string(), c.mode, 1); });
        });
        ASSERT_TRUE(child.started());
        // 10 s at most: an open that never returns fails the case instead of holding the run.
        ASSERT_TRUE(child.waitEnd(Deadline(10))) << c.name << " " << c.mode << ": the child did not end";
        ASSERT_TRUE(WIFEXITED(child.status()));
        EXPECT_EQ(child.exitCode(), c.error) << c.name << " " << c.mode;
    }
}

TEST_F(LinuxFiles, AppendOverwritesCtrlZOnDisk) {
    struct Case {
        std::string before;
        std::string after;
        std::string afterDurable;  // a durable append goes in front of a Ctrl-Z with text behind it
    } cases[] = {
        {"123456789\x1a", "123456789new\r\n", "123456789new\r\nmore\r\n"},
        {"old\r\n", "old\r\nnew\r\n", "old\r\nnew\r\nmore\r\n"},
        {"\x1a" + std::string(130, 'x'), "\x1a" + std::string(130, 'x') + "new\r\n",
         "more\r\n\x1a" + std::string(130, 'x') + "new\r\n"},
    };
    for (const Case& c : cases) {
        writeFileBytes(dir_ / "f", c.before);
        FileTable files(system_);
        files.openFile((dir_ / "F").string(), "a", 1);
        files.writeLine(1, "new");
        files.closeAllFiles();
        EXPECT_EQ(readFileBytes(dir_ / "f"), c.after);
        files.openFile((dir_ / "F").string(), "a", 1);
        files.appendLineDurably(1, "more");
        files.closeAllFiles();
        EXPECT_EQ(readFileBytes(dir_ / "f"), c.afterDurable);
    }
}

TEST_F(LinuxFiles, ReplacementKeepsPermissionsAndLinks) {
    fs::create_directories(dir_ / "real");
    writeFileBytes(dir_ / "real" / "dates", "old\r\n");
    ::chmod((dir_ / "real" / "dates").c_str(), 0640);
    fs::create_symlink("real/dates", dir_ / "link");
    auto staged = system_.stageReplacement((dir_ / "LINK").string());
    staged->writeBytes("new\r\n");
    EXPECT_EQ(readFileBytes(dir_ / "real" / "dates"), "old\r\n");
    staged->commit();
    EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
    EXPECT_EQ(readFileBytes(dir_ / "real" / "dates"), "new\r\n");
    struct stat status {};
    ASSERT_EQ(::stat((dir_ / "real" / "dates").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // Nothing of the staging is left behind, committed or dropped.
    system_.stageReplacement((dir_ / "link").string())->writeBytes("dropped");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "real")) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"dates"});
    EXPECT_EQ(readFileBytes(dir_ / "real" / "dates"), "new\r\n");
}

// The staged file takes the old file's blocks at once; what the new bytes do not fill is given
// back at the commit, however much smaller they are.
TEST_F(LinuxFiles, ReplacementHoldsNoBlocksBeyondItsBytes) {
    writeFileBytes(dir_ / "dates", std::string(1 << 20, 'x'));
    auto staged = system_.stageReplacement((dir_ / "dates").string());
    staged->writeBytes("new\r\n");
    staged->commit();
    struct stat status {};
    ASSERT_EQ(::stat((dir_ / "dates").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 5);
    EXPECT_LE(status.st_blocks * 512, 64 * 1024);
}

// The commit keeps what another program saved since the staging, whether it renamed its file over
// the name or wrote over the file itself, to another length or the same.
TEST_F(LinuxFiles, CommitKeepsAnotherProgramsSave) {
    const fs::path file = dir_ / "dates";
    const struct {
        const char* what;
        std::function<void()> save;
    } saves[] = {
        {"renamed over the name",
         [&] {
             writeFileBytes(dir_ / "dates.new", "edit\r\n");
             fs::rename(dir_ / "dates.new", file);
         }},
        {"written over to the same length", [&] { writeFileBytes(file, "edit\r\n"); }},
        {"written over to another length", [&] { writeFileBytes(file, "edit\r\nmore\r\n"); }},
    };
    for (const auto& [what, save] : saves) {
        writeFileBytes(file, "read\r\n");
        auto staged = system_.stageReplacement(file.string());
        staged->writeBytes("new\r\n");
        // Past the file system's clock step, where it has no finer one.
        ::usleep(20000);
        save();
        const std::optional<std::string> saved = readFileBytes(file);
        EXPECT_EQ(errorOf([&] { staged->commit(); }), 75) << what;
        EXPECT_EQ(readFileBytes(file), saved) << what;
    }
}

// A released lock lets a waiter on the old file go at once, while the table keeps the old file's
// descriptor open to its end: the last close frees a replaced file's blocks, which is not to
// happen on the way to the menu.
TEST_F(LinuxFiles, ReleasedLockKeepsTheReplacedFileOpenUntilTheTableEnds) {
    const std::string file = (dir_ / "dates").string();
    writeFileBytes(file, "old\r\n");
    struct stat old {};
    ASSERT_EQ(::stat(file.c_str(), &old), 0);
    const int waiter = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(waiter, 0);
    {
        FileTable files(system_);
        files.holdLock(system_.lockFile(file, [] {}));
        EXPECT_NE(::flock(waiter, LOCK_EX | LOCK_NB), 0);
        writeFileBytes(file + ".new", "new\r\n");
        fs::rename(file + ".new", file);
        files.releaseLock();
        EXPECT_EQ(::flock(waiter, LOCK_EX | LOCK_NB), 0);
        ::close(waiter);
        EXPECT_EQ(descriptorsOn(old.st_ino), 1);
    }
    EXPECT_EQ(descriptorsOn(old.st_ino), 0);
}

// An update in place killed midway leaves its synced copy under a restore name that carries the
// file's device and inode; the next lock on the file, through any of its names, copies it in, and
// removes a staging left under the tied name. Never over changes made since: a file that holds the
// copy's bytes already (the update was done, lines were added behind it) keeps them and the copy
// goes; a file changed after the copy's last touch keeps its bytes and the copy stays (75). A copy
// of the user's made for another file (one no longer at the name) is stale: removed, never applied.
// A copy of the file's owner that is not the user's is refused (75), the half updated file not
// written either; one of someone else is planted: ignored, with a note.
TEST_F(LinuxFiles, LockFinishesAnInterruptedUpdateInPlace) {
    const std::string halfWritten = "half-written and longer\r\n";
    struct Case {
        const char* what;
        std::string copyOf;  // the name whose restore copy it is
        bool forThisFile;
        uid_t copyOwner, fileOwner;
        std::string before;
        bool changedLater;  // the copy was last touched a minute ago
        int error;
        std::string after;
        bool copyStays, noted;
    } cases[] = {
        {"the user's own copy", "dates", true, 0, 0, halfWritten, false, 0, "new\r\n", false, false},
        {"the copy made through another link", "alias", true, 0, 0, halfWritten, false, 0, "new\r\n", false, false},
        {"a copy for a file no longer at the name", "dates", false, 0, 0, halfWritten, false, 0, halfWritten, false,
         false},
        {"the update was done, its copy left", "dates", true, 0, 0, "new\r\n", true, 0, "new\r\n", false, false},
        {"a line was added since", "dates", true, 0, 0, "new\r\nadded\r\n", true, 0, "new\r\nadded\r\n", false, false},
        {"the file was changed since", "dates", true, 0, 0, halfWritten, true, 75, halfWritten, true, false},
        {"the file's owner's copy", "dates", true, 4242, 4242, halfWritten, false, 75, halfWritten, true, false},
        {"a planted copy", "dates", true, 4242, 0, halfWritten, false, 0, halfWritten, true, true},
    };
    for (const Case& c : cases) {
        if ((c.copyOwner != 0 || c.fileOwner != 0) && ::geteuid() != 0) continue;  // only root gives files away
        writeFileBytes(dir_ / "dates", c.before);
        ASSERT_EQ(::chown((dir_ / "dates").c_str(), c.fileOwner, c.fileOwner), 0) << c.what;
        struct stat before {};
        ::stat((dir_ / "dates").c_str(), &before);
        const std::string inode = std::to_string(c.forThisFile ? before.st_ino : before.st_ino + 1);
        const fs::path copy =
            dir_ / ("." + c.copyOf + ".agendum-restore." + std::to_string(before.st_dev) + "." + inode);
        writeFileBytes(copy, "new\r\n");
        if (c.changedLater) {
            const timespec minuteAgo[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
            ::utimensat(AT_FDCWD, copy.c_str(), minuteAgo, 0);
        }
        writeFileBytes(dir_ / ".dates.agendum-new", "staged\r\n");
        EXPECT_EQ(::chown(copy.c_str(), c.copyOwner, c.copyOwner), 0);
        EXPECT_EQ(errorOf([&] { system_.lockFile((dir_ / "DATES").string(), [] {}); }), c.error) << c.what;
        EXPECT_EQ(readFileBytes(dir_ / "dates"), c.after) << c.what;
        EXPECT_EQ(fs::exists(copy), c.copyStays) << c.what;
        EXPECT_FALSE(fs::exists(dir_ / ".dates.agendum-new")) << c.what;
        const std::vector<std::string> notes = system_.takeNotes();
        EXPECT_EQ(notes.size(), c.noted ? 1u : 0u) << c.what;
        if (c.noted && !notes.empty()) {
            EXPECT_NE(notes[0].find("belongs to user 4242, neither to you nor to the file's owner; it was ignored"),
                      std::string::npos)
                << notes[0];
        }
        struct stat after {};
        ::stat((dir_ / "dates").c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": the file itself, not a new one";
        fs::remove(copy);
    }
}

// Each of the two guards against a link that another user plants stops it on its own. The walk
// before the opening refuses a link of another user in a world-writable sticky folder, whether or
// not the kernel would follow it, and opens nothing; the opening of a walked path, which no link
// should be on any more, follows none (a link put in place of any of its components since the
// walk: the opening fails instead of reaching the link's target).
TEST_F(LinuxFiles, EachLinkGuardStopsAPlantedLinkAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
    const fs::path shared = dir_ / "shared";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    fs::create_directories(dir_ / "victim");
    writeFileBytes(dir_ / "victim" / "file", "secret\r\n");
    fs::create_symlink(dir_ / "victim" / "file", shared / "planted");
    ASSERT_EQ(::lchown((shared / "planted").c_str(), 4242, 4242), 0);
    fs::create_symlink(dir_ / "victim" / "file", shared / "own");
    EXPECT_EQ(errorOf([&] { refusePlantedLinks((shared / "planted").string()); }), 75);
    EXPECT_EQ(refusePlantedLinks((shared / "own").string()), (dir_ / "victim" / "file").string());

    fs::create_symlink(dir_ / "victim", dir_ / "folderLink");
    const struct {
        const char* what;
        fs::path walked;
    } swapped[] = {{"the file itself", shared / "planted"}, {"a folder on the way", dir_ / "folderLink" / "file"}};
    for (const auto& c : swapped) {
        for (const int flags : {O_RDONLY | O_CLOEXEC, O_WRONLY | O_CLOEXEC}) {
            int fd = -1;
            const int error =
                errorOf([&] { fd = openChecked(c.walked.string(), c.walked.string(), flags, 0, Purpose::Writing); });
            EXPECT_EQ(error, 75) << c.what;
            EXPECT_LT(fd, 0) << c.what << ": opened through the link";
            if (fd >= 0) ::close(fd);
        }
    }
    EXPECT_EQ(readFileBytes(dir_ / "victim" / "file"), "secret\r\n");
}

// Where /proc is missing (a chroot, a container), a nameless staged file cannot be named through
// it: the staging uses a named file from the start, and the replacement works. In a child with a
// mount namespace of its own, /proc covered by an empty tmpfs.
TEST_F(LinuxFiles, ReplacementWorksWithoutProc) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hide /proc";
    writeFileBytes(dir_ / "dates", "old\r\n");
    ChildProcess child([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") != 0)
            return 254;
        if (fs::exists("/proc/self/fd")) return 253;
        return errorOf([&] {
            auto staged = system_.stageReplacement((dir_ / "dates").string());
            staged->writeBytes("new\r\n");
            staged->commit();
        });
    });
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.waitEnd(Deadline(10)));
    ASSERT_TRUE(WIFEXITED(child.status()));
    if (child.exitCode() == 254) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(readFileBytes(dir_ / "dates"), "new\r\n");
    EXPECT_EQ(fs::exists(dir_ / ".dates.agendum-new"), false);
}

}  // namespace
}  // namespace agendum
