// The built program in a world-writable sticky folder shared with another local user, who plants
// files before and during the run. The user of AGENDUM is uid 65534, the other user uid 4242; the
// kernel's own link protections are off, as on many machines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/pty_run.h"
#include "tests/support/reminder_line.h"

namespace agendum {
namespace {

namespace fs = std::filesystem;

constexpr uid_t user = 65534;
constexpr uid_t otherUser = 4242;
const std::string scratch = "{temp}.{x}";
const std::string mine = reminderLine("DAILY", "Mine", "D", "");
const std::string planted = reminderLine("DAILY", "Planted", "D", "");
const std::string edited = reminderLine("DAILY", "Edit", "D", "");  // as long as mine
// Ended before the faked date: the daily pass drops it, so a file without it was rewritten.
const std::string expired = reminderLine("1990-01-01", "Expired", "O", "1990-01-01");
const std::string removeQuestion = "(S)ave or (R)emove this reminder ? ";

// The folder the runs share, with helpers that plant a file as a given user.
struct Shared {
    const TempDir& dir;
    std::string path(const std::string& name) const { return dir.file(name); }
    void put(const std::string& name, const std::string& bytes, uid_t owner, mode_t mode, gid_t group = user) const {
        dir.writeFile(name, bytes);
        EXPECT_EQ(::chown(path(name).c_str(), owner, group), 0) << name;
        ::chmod(path(name).c_str(), mode);
    }
    void symlink(const std::string& target, const std::string& name, uid_t owner) const {
        fs::create_symlink(target, path(name));
        EXPECT_EQ(::lchown(path(name).c_str(), owner, owner), 0) << name;
    }
    std::optional<std::string> read(const std::string& name) const { return dir.readFile(name); }
    struct stat status(const std::string& name) const {
        struct stat result {};
        ::lstat(path(name).c_str(), &result);
        return result;
    }
    std::optional<std::string> attribute(const std::string& name, const char* key) const {
        char value[4096];
        const ssize_t size = ::getxattr(path(name).c_str(), key, value, sizeof value);
        if (size < 0) return std::nullopt;
        return std::string(value, static_cast<std::size_t>(size));
    }
};

// The kernel's protections of links in sticky folders, off while a test runs and put back after.
class SharedFolder : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as one user beside another";
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
        if (fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
        // One test at a time changes the settings, in this run and any other on the machine, and
        // notes the machine's values in the lock file until it has put them back: a test killed
        // midway leaves them there for the next one to restore.
        lock_ = ::open(lockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) GTEST_SKIP() << "no lock for the sysctl settings";
        std::ifstream left(lockFile);
        for (std::string file, value; left >> file >> value;) std::ofstream(file) << value << "\n";
        for (const char* name : {"protected_symlinks", "protected_hardlinks", "protected_regular"}) {
            const std::string file = std::string("/proc/sys/fs/") + name;
            std::string value;
            if (!(std::ifstream(file) >> value)) GTEST_SKIP() << "no sysctl " << file;
            saved_.emplace_back(file, value);
        }
        std::ofstream noted(lockFile);
        for (const auto& [file, value] : saved_) noted << file << " " << value << "\n";
        noted.close();
        for (const auto& [file, value] : saved_)
            if (!(std::ofstream(file) << "0\n")) GTEST_SKIP() << "the sysctl " << file << " cannot be set";
    }
    void TearDown() override {
        for (const auto& [file, value] : saved_) std::ofstream(file) << value << "\n";
        if (lock_ >= 0) {
            EXPECT_EQ(::ftruncate(lock_, 0), 0);
            ::close(lock_);
        }
    }

private:
    static constexpr const char* lockFile = "/tmp/agendum-link-protections.lock";
    int lock_ = -1;
    std::vector<std::pair<std::string, std::string>> saved_;
};

constexpr gid_t foreignGroup = 1234;  // a group neither user is in

void setGroupOfFolder(const Shared& shared, gid_t group) {
    EXPECT_EQ(::chown(shared.dir.path().c_str(), 0, group), 0);
    ::chmod(shared.dir.path().c_str(), 03777);
}

RunOptions runOf(const std::string& name) {
    RunOptions options;
    options.args = {"7", "1", "X", name};
    return options;
}

TEST_F(SharedFolder, AttacksOfAnotherUser) {
    struct Step {
        std::string waitFor;
        std::function<void(const Shared&)> action;
        std::string keys;
    };
    struct Attack {
        const char* what;
        std::string reminderFile;
        std::function<void(const Shared&)> plant;
        std::vector<Step> steps;  // after the menu
        const char* report;       // the fatal report the run ends with, or none
        std::function<void(const Shared&, const PtyRun&)> check;
    };
    const auto unchangedMine = [](const Shared& s) { EXPECT_EQ(s.read("dates"), mine); };
    const Attack attacks[] = {
        {"a symbolic link as the scratch file", "dates",
         [](const Shared& s) {
             s.put("victim", "private\n", user, 0600);
             s.symlink("victim", scratch, otherUser);
         },
         {}, "Path/File access error",
         [&](const Shared& s, const PtyRun& run) {
             EXPECT_EQ(s.read("victim"), "private\n");
             EXPECT_NE(run.terminal().printed().find("{temp}.{x}: a link"), std::string::npos) << run.describe();
             unchangedMine(s);
         }},
        {"a dangling symbolic link as the scratch file", "dates",
         [](const Shared& s) { s.symlink("created", scratch, otherUser); }, {}, "Path/File access error",
         [&](const Shared& s, const PtyRun&) {
             EXPECT_FALSE(s.read("created"));
             unchangedMine(s);
         }},
        {"a hard link to the user's file as the scratch file", "dates",
         [](const Shared& s) {
             s.put("victim", "private\n", user, 0600);
             fs::create_hard_link(s.path("victim"), s.path(scratch));
         },
         {}, "Path/File access error",
         [&](const Shared& s, const PtyRun&) {
             EXPECT_EQ(s.read("victim"), "private\n");
             unchangedMine(s);
         }},
        // A link to the reminder file itself is refused as any other link, not taken for a second
        // opening of that file.
        {"a symbolic link to the reminder file as the scratch file", "dates",
         [](const Shared& s) { s.symlink("dates", scratch, otherUser); }, {}, "Path/File access error",
         [&](const Shared& s, const PtyRun&) { unchangedMine(s); }},
        {"another user's scratch file that all may write", "dates",
         [](const Shared& s) { s.put(scratch, "theirs\r\n", otherUser, 0666, otherUser); }, {},
         "Path/File access error",
         [&](const Shared& s, const PtyRun&) {
             EXPECT_EQ(s.read(scratch), "theirs\r\n");
             unchangedMine(s);
         }},
        {"another user's case twin of the scratch file", "dates",
         [](const Shared& s) { s.put("{TEMP}.{X}", "theirs\r\n", otherUser, 0666, otherUser); }, {}, nullptr,
         [&](const Shared& s, const PtyRun&) {
             EXPECT_EQ(s.read("{TEMP}.{X}"), "theirs\r\n");
             EXPECT_EQ(s.read(scratch), mine);
             EXPECT_EQ(s.status(scratch).st_uid, user);
             unchangedMine(s);
         }},
        // Anyone may create files in the folder, so a restore copy of neither the user nor the
        // file's owner is no interrupted update: it is ignored, with a note, not applied, and it
        // does not stop the start (the user cannot remove it in a sticky folder).
        {"another user's restore copy for the reminder file", "dates",
         [](const Shared& s) {
             const struct stat file = s.status("dates");
             s.put(".dates.agendum-restore." + std::to_string(file.st_dev) + "." + std::to_string(file.st_ino),
                   planted, otherUser, 0644, otherUser);
         },
         {}, nullptr,
         [&](const Shared& s, const PtyRun& run) {
             unchangedMine(s);
             EXPECT_NE(run.terminal().printed().find(", neither to you nor to the file's owner; it was ignored"),
                       std::string::npos)
                 << run.describe();
         }},
        {"a private reminder file", "dates", [](const Shared&) {}, {}, nullptr,
         [&](const Shared& s, const PtyRun&) {
             EXPECT_EQ(s.status(scratch).st_mode & 0777, 0600u) << "the scratch file";
             EXPECT_EQ(s.status("dates").st_mode & 0777, 0600u);
             unchangedMine(s);
         }},
        // A folder with the set-group-ID bit gives a new file the folder's group, another than
        // the reminder file's: the scratch file gets the reminder file's group, or where the user
        // may not give it that group (one the user is not in), no group bits.
        {"a folder with the set-group-ID bit of another group", "dates",
         [](const Shared& s) {
             setGroupOfFolder(s, otherUser);
             s.put("dates", mine, user, 0640, user);
         },
         {}, nullptr,
         [&](const Shared& s, const PtyRun&) {
             EXPECT_EQ(s.status(scratch).st_gid, user);
             EXPECT_EQ(s.status(scratch).st_mode & 0777, 0640u);
             unchangedMine(s);
         }},
        {"a folder with the set-group-ID bit, the reminder file of a group the user is not in", "dates",
         [](const Shared& s) {
             setGroupOfFolder(s, otherUser);
             s.put("dates", mine, user, 0640, foreignGroup);
         },
         {}, nullptr,
         [&](const Shared& s, const PtyRun&) {
             EXPECT_EQ(s.status(scratch).st_mode & 0777, 0600u);
             unchangedMine(s);
         }},
        // Left so by an earlier run: the group that may read it must not read the new copy.
        {"the user's scratch file of the folder's group in a folder with the set-group-ID bit", "dates",
         [](const Shared& s) {
             setGroupOfFolder(s, otherUser);
             s.put("dates", mine, user, 0640, user);
             s.put(scratch, "old\r\n", user, 0640, otherUser);
         },
         {}, nullptr,
         [&](const Shared& s, const PtyRun&) {
             EXPECT_EQ(s.read(scratch), mine);
             EXPECT_EQ(s.status(scratch).st_gid, user);
             EXPECT_EQ(s.status(scratch).st_mode & 0777, 0640u);
         }},
        {"another user's upper-case twin of the reminder file", "dates",
         [](const Shared& s) { s.put("DATES", planted, otherUser, 0666, otherUser); },
         {{"", nullptr, "a"},
          {"(O)nce ", nullptr, "d"},
          {"Accept (y/n)", nullptr, "y"},
          {"Enter reminder message ", nullptr, "Added\r"},
          {"(O)nce ", nullptr, "e"}},
         nullptr,
         [&](const Shared& s, const PtyRun& run) {
             EXPECT_NE(run.terminal().printed().find("Mine"), std::string::npos) << run.describe();
             EXPECT_EQ(run.terminal().printed().find("Planted"), std::string::npos) << run.describe();
             EXPECT_EQ(s.read("DATES"), planted);
             EXPECT_EQ(s.read("dates"), mine + reminderLine("DAILY", "Added", "D", "DM"));
         }},
        // A symbolic link in a folder that all may write is followed only when it is the user's,
        // root's or the folder owner's, as the kernel's own protection has it.
        {"another user's symbolic link as the reminder file", "notes",
         [](const Shared& s) {
             s.put("victim", mine, user, 0600);
             s.symlink("victim", "notes", otherUser);
         },
         {}, "Path/File access error",
         [](const Shared& s, const PtyRun& run) {
             EXPECT_EQ(run.terminal().printed().find("Mine"), std::string::npos) << run.describe();
             EXPECT_NE(run.terminal().printed().find("notes: a symbolic link of another user"), std::string::npos)
                 << run.describe();
             EXPECT_EQ(s.read("victim"), mine);
         }},
        // The other user's file that the user shares becomes a link during the add dialogue.
        {"another user's reminder file made a symbolic link before the add", "notes",
         [](const Shared& s) {
             s.put("notes", mine, otherUser, 0666, otherUser);
             s.put("victim", "private\n", user, 0600);
         },
         {{"", nullptr, "a"},
          {"(O)nce ", nullptr, "d"},
          {"Accept (y/n)", nullptr, "y"},
          {"Enter reminder message ",
           [](const Shared& s) {
               fs::remove(s.path("notes"));
               s.symlink("victim", "notes", otherUser);
           },
           "Added\r"}},
         "Path/File access error", [](const Shared& s, const PtyRun&) { EXPECT_EQ(s.read("victim"), "private\n"); }},
        {"another user's symbolic link as a folder of the reminder file's name", "box/dates",
         [](const Shared& s) {
             fs::create_directory(s.path("private"));
             EXPECT_EQ(::chown(s.path("private").c_str(), user, user), 0);
             s.put("private/dates", mine, user, 0600);
             s.symlink("private", "box", otherUser);
         },
         {}, "Path/File access error",
         [](const Shared& s, const PtyRun& run) {
             EXPECT_EQ(run.terminal().printed().find("Mine"), std::string::npos) << run.describe();
             EXPECT_EQ(s.read("private/dates"), mine);
         }},
        {"the user's own symbolic link to another user's symbolic link", "notes",
         [](const Shared& s) {
             s.put("victim", mine, user, 0600);
             s.symlink("victim", "relay", otherUser);
             s.symlink("relay", "notes", user);
         },
         {}, "Path/File access error",
         [](const Shared&, const PtyRun& run) {
             EXPECT_NE(run.terminal().printed().find("relay: a symbolic link of another user"), std::string::npos)
                 << run.describe();
         }},
        {"the user's own symbolic link as the reminder file", "notes",
         [](const Shared& s) { s.symlink("dates", "notes", user); }, {}, nullptr,
         [&](const Shared& s, const PtyRun& run) {
             EXPECT_NE(run.terminal().printed().find("Mine"), std::string::npos) << run.describe();
             unchangedMine(s);
         }},
        {"the folder owner's symbolic link as the reminder file", "notes",
         [](const Shared& s) {
             EXPECT_EQ(::chown(s.dir.path().c_str(), otherUser, otherUser), 0);
             s.symlink("dates", "notes", otherUser);
         },
         {}, nullptr,
         [&](const Shared& s, const PtyRun& run) {
             EXPECT_NE(run.terminal().printed().find("Mine"), std::string::npos) << run.describe();
             unchangedMine(s);
         }},
        // The remove pass waits for an answer while another user puts a twin of the scratch
        // file in place of the one the pass opened.
        {"a twin of the scratch file put beside it during the remove pass", "dates",
         [](const Shared& s) { s.put("{TEMP}.{X}", "theirs\r\n", otherUser, 0666, otherUser); },
         {{"", nullptr, "r"},
          {removeQuestion,
           [](const Shared& s) {
               if (!s.read(scratch)) s.put(scratch, planted, otherUser, 0666, otherUser);
           },
           "s\r"}},
         nullptr, [&](const Shared& s, const PtyRun&) { unchangedMine(s); }},
        // An editor saves by renaming its new file over the old one.
        {"an editor's save during the remove pass", "dates", [](const Shared&) {},
         {{"", nullptr, "r"},
          {removeQuestion,
           [](const Shared& s) {
               s.put("dates.new", planted, user, 0600);
               fs::rename(s.path("dates.new"), s.path("dates"));
           },
           "r\r"}},
         "Path/File access error",
         [](const Shared& s, const PtyRun& run) {
             EXPECT_EQ(s.read("dates"), planted);
             EXPECT_NE(run.terminal().printed().find("dates: another program changed the file"), std::string::npos)
                 << run.describe();
         }},
        // Some editors save by writing over the file itself, so the name still names the file
        // read; the saved line is as long as the one read, so the pass reads no more of it.
        {"an editor's save in place during the remove pass", "dates", [](const Shared&) {},
         {{"", nullptr, "r"}, {removeQuestion, [](const Shared& s) { s.dir.writeFile("dates", edited); }, "r\r"}},
         "Path/File access error",
         [](const Shared& s, const PtyRun& run) {
             EXPECT_EQ(s.read("dates"), edited);
             EXPECT_NE(run.terminal().printed().find("dates: another program changed the file"), std::string::npos)
                 << run.describe();
         }},
        // The day's reminders come first, then the report of the rewrite, the file unchanged.
        {"a reminder file in a folder the user may not write", "fixed/dates",
         [](const Shared& s) {
             fs::create_directory(s.path("fixed"));
             s.put("fixed/dates", mine, user, 0600);
         },
         {}, "Path/File access error",
         [](const Shared& s, const PtyRun& run) {
             const std::string& printed = run.terminal().printed();
             EXPECT_LT(printed.find("Mine"), printed.find("Path/File access error")) << run.describe();
             EXPECT_EQ(s.read("fixed/dates"), mine);
         }},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.what);
        TempDir dir;
        ::chmod(dir.path().c_str(), 01777);
        const Shared shared{dir};
        shared.put("dates", mine, user, 0600);
        attack.plant(shared);
        const AsUser asUser(user);
        PtyRun run(dir, runOf(attack.reminderFile));
        const auto played = [&]() -> testing::AssertionResult {
            if (!attack.steps.empty()) {
                if (auto shown = waitForMenu(run); !shown) return shown;
                for (const Step& step : attack.steps) {
                    if (!step.waitFor.empty())
                        if (auto shown = run.waitFor(step.waitFor); !shown) return shown;
                    if (step.action) step.action(shared);
                    run.type(step.keys);
                }
            }
            if (attack.report) {
                if (auto shown = run.waitFor(std::string(attack.report) + " in module AGENDUM  at address "); !shown)
                    return shown;
                if (auto answered = answerReport(run); !answered) return answered;
            } else {
                if (auto shown = waitForMenu(run); !shown) return shown;
                run.type("c");
            }
            return run.endsWithin();
        };
        EXPECT_TRUE(played());
        attack.check(shared, run);
    }
}

// Who may read and write the reminder file, as the rewrite finds it and as it leaves it.
struct Access {
    uid_t owner;
    gid_t group;
    mode_t mode;
    nlink_t links;
    std::optional<std::string> accessList;
    std::optional<std::string> tag;
    bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Access& access) {
    return out << "owner " << access.owner << ", group " << access.group << ", mode " << std::oct << access.mode
               << std::dec << ", " << access.links << " links, access list "
               << testing::PrintToString(access.accessList) << ", tag " << testing::PrintToString(access.tag);
}

Access accessOf(const Shared& shared, const std::string& name) {
    const struct stat status = shared.status(name);
    return {status.st_uid, status.st_gid, status.st_mode & 07777, status.st_nlink,
            shared.attribute(name, "system.posix_acl_access"), shared.attribute(name, "user.tag")};
}

// The daily pass drops an expired line, so the file is rewritten; whoever could read and write it
// before still can, and every name of it shows the new bytes.
TEST_F(SharedFolder, RewriteKeepsWhoMayReadAndWrite) {
    struct Case {
        const char* what;
        std::string name;
        std::function<bool(const Shared&)> prepare;  // false: the case cannot be made here
    };
    const Case cases[] = {
        {"a group-writable file of another owner", "team/dates",
         [](const Shared& s) {
             fs::create_directory(s.path("team"));
             EXPECT_EQ(::chown(s.path("team").c_str(), otherUser, user), 0);
             ::chmod(s.path("team").c_str(), 0770);
             s.put("team/dates", mine + expired, otherUser, 0660, user);
             return true;
         }},
        {"a named user's entry in the access list", "dates",
         [](const Shared& s) {
             s.put("dates", mine + expired, user, 0640);
             return fs::exists("/usr/bin/setfacl") &&
                    std::system(("/usr/bin/setfacl -m u:4242:rw " + s.path("dates")).c_str()) == 0;
         }},
        {"an extended attribute", "dates",
         [](const Shared& s) {
             s.put("dates", mine + expired, user, 0600);
             return ::setxattr(s.path("dates").c_str(), "user.tag", "blue", 4, 0) == 0;
         }},
        {"a second hard link", "dates",
         [](const Shared& s) {
             s.put("dates", mine + expired, user, 0600);
             fs::create_hard_link(s.path("dates"), s.path("alias"));
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ::chmod(dir.path().c_str(), 01777);
        const Shared shared{dir};
        if (!c.prepare(shared)) {
            std::cout << "skipped: " << c.what << " cannot be made here (setfacl from the acl package, xattrs)\n";
            continue;
        }
        const Access before = accessOf(shared, c.name);
        {
            const AsUser asUser(user);
            PtyRun run(dir, runOf(c.name));
            EXPECT_TRUE(waitForMenu(run));
            run.type("c");
            EXPECT_TRUE(run.endsWithin());
        }
        EXPECT_EQ(shared.read(c.name), mine);
        EXPECT_EQ(accessOf(shared, c.name), before);
        if (shared.read("alias")) {
            EXPECT_EQ(shared.read("alias"), mine);
        }
        const std::string folder = c.name.find('/') == std::string::npos ? "" : "team/";
        for (const auto& entry : fs::directory_iterator(shared.path(folder)))
            EXPECT_EQ(entry.path().filename().string().find(".agendum"), std::string::npos) << entry.path();
    }
}

// A pass killed while it waits for an answer leaves no staging file, however often.
TEST_F(SharedFolder, KilledPassesLeaveNoStagingBehind) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 01777);
    const Shared shared{dir};
    shared.put("dates", mine, user, 0600);
    for (int kill = 0; kill < 4; ++kill) {
        const AsUser asUser(user);
        PtyRun run(dir, runOf("dates"));
        ASSERT_TRUE(waitForMenu(run));
        run.type("r");
        ASSERT_TRUE(run.waitFor(removeQuestion));
        run.sendSignal(SIGKILL);
        ASSERT_TRUE(run.endsWithin());
    }
    const AsUser asUser(user);
    PtyRun run(dir, runOf("dates"));
    ASSERT_TRUE(waitForMenu(run));
    run.type("c");
    ASSERT_TRUE(run.endsWithin());
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"dates", scratch}));
    EXPECT_EQ(shared.read("dates"), mine);
}

}  // namespace
}  // namespace agendum
