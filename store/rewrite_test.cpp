/*
 * Runs whole rewrite passes and checks that the reminder file ends up with either its old bytes or
 * exactly the retained lines. A pass takes the lock and opens the files with openRewritePass,
 * reads and retains line by line, and ends in rewriteFromScratch, which replaces the file and
 * releases the lock. The first tests do this on a memory file system, where the shell commands and
 * the lock can be looked at. The later ones run passes in child processes in a temporary
 * directory, because they need real permissions, a full disk, kills and several instances at once.
 * Children report through their exit code and, in the last test, through pipes.
 */
#include "store/rewrite.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "platform/console/memory_console.h"
#include "platform/files/memory_system.h"
#include "platform/files/linux_system.h"
#include "platform/sound/recording_tone.h"
#include "platform/run_error.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "store/reminder_file.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_support.h"
#include "tests/support/reminder_line.h"

namespace agendum {
namespace {

namespace fs = std::filesystem;

const std::string sep(1, fieldSeparator);

// Unlike the helper without a line end, this one gives a complete line with CR LF, so lines can
// simply be joined into a file's text.
std::string line(const std::string& when, const std::string& message, const std::string& kind = "Y",
                 const std::string& from = "01-01") {
    return reminderLine(when, message, kind, from);
}

// A machine for one run: the console kept for its transcript.
struct Machine {
    // The system comes from outside, so a memory test can fill it before the pass and inspect it
    // after the pass has ended or failed.
    explicit Machine(SystemServices& system) : io{console, keyboard, tone, system} {}
    MemoryConsole console;
    ScriptedKeyboard keyboard;
    RecordingTone tone;
    Platform io;
};

// A pass that keeps every line except each dropEvery-th one (none when 0).
void rewritePass(Platform& io, std::string_view name, int dropEvery, bool quiet) {
    // The table lives only as long as the pass. When a step throws, its destruction is what
    // remains to give up the lock, and the failure tests check that the lock is free afterwards.
    FileTable files(io.system);
    RecordState record;
    openRewritePass(files, io, name);
    int count = 0;
    while (!files.atEndOfFile(1)) {
        readRecord(record, files, io.console, displayNothing);
        if (dropEvery == 0 || ++count % dropEvery != 0) writeRetained(files, record.recordLine);
    }
    rewriteFromScratch(files, io, name, quiet);
}

TEST(Rewrite, PassesOnTheMemoryMachine) {
    const std::string kept = line("12-25", "Holiday") + line("Mon", "Gym", "W", "DM");
    const std::string tail = line("01", "Rent", "M", "DM");
    // Takes the CR LF off, adds a fifth piece with its own separator and puts the line end back.
    // The fields are the same as in tail, but the line is longer, so a pass that rebuilt lines
    // from the four fields would lose "extra".
    const std::string withTail = tail.substr(0, tail.size() - 2) + "extra" + sep + "\r\n";
    struct Case {
        std::string before;
        int dropEvery;
        bool quiet;
        std::string after;
        const char* shown;
    } cases[] = {
        {kept, 0, true, kept, ""},
        {kept, 0, false, kept, "        1 file(s) copied.\n"},
        {kept + withTail, 3, true, kept, ""},
        {kept + withTail, 0, true, kept + withTail, ""},  // text after the fourth separator is copied
        {"", 0, false, "", "        1 file(s) copied.\n"},
        {kept + "\x1a", 0, true, kept, ""},
    };
    // In the third case the line with the tail is the third one and is dropped. In the last case
    // the Ctrl-Z is not carried over, since no bytes stand behind it. An empty file still goes
    // through the copy command.
    for (const Case& c : cases) {
        MemorySystem system;
        system.setFile("DATES.{X}", c.before);
        Machine machine(system);
        rewritePass(machine.io, "DATES.{X}", c.dropEvery, c.quiet);
        EXPECT_EQ(system.file("DATES.{X}"), c.after);
        // The scratch file stays after the pass, with the same bytes as the new reminder file.
        EXPECT_EQ(system.file("{temp}.{x}"), c.after);
        EXPECT_EQ(machine.console.transcript(), c.shown);
        // Comparing the whole list also proves that the pass ran a single command.
        EXPECT_EQ(system.shellCommands(),
                  std::vector<std::string>{std::string("copy {temp}.{x} DATES.{X}") + (c.quiet ? " >nul" : "")});
        EXPECT_FALSE(system.isLocked("DATES.{X}"));
    }
}

// Each failure strikes at another stage. The read-only file is refused only after the pass has
// read everything, so the scratch file already holds the first line, the second being dropped.
// With 10 bytes free the scratch file is created but its line does not fit. The name of 104
// characters is one over the limit of 103 and is refused before any file is opened, so no scratch
// text is expected.
TEST(Rewrite, FailuresLeaveTheReminderFileAsItWas) {
    const std::string before = line("12-25", "Holiday") + line("1990-01-01", "Old", "O", "1989-12-01");
    struct Case {
        const char* what;
        std::function<void(MemorySystem&)> setUp;
        std::string name;
        int error;
        std::optional<std::string> scratch;
    } cases[] = {
        {"read-only", [](MemorySystem& s) { s.makeReadOnly("DATES.{X}"); }, "DATES.{X}", 75,
         line("12-25", "Holiday")},
        {"disk full", [](MemorySystem& s) { s.setFreeSpace(10); }, "DATES.{X}", 61, ""},
        {"name too long for the copy command", [](MemorySystem&) {},
         std::string(104, 'D'), 64, std::nullopt},
    };
    for (const Case& c : cases) {
        MemorySystem system;
        // The file goes in first, before setUp makes it read-only or limits the free space.
        system.setFile(c.name, before);
        c.setUp(system);
        Machine machine(system);
        EXPECT_EQ(errorOf([&] { rewritePass(machine.io, c.name, 2, true); }), c.error) << c.what;
        EXPECT_EQ(system.file(c.name), before) << c.what;
        if (c.scratch) {
            EXPECT_EQ(system.file("{temp}.{x}"), c.scratch) << c.what;
        }
        EXPECT_FALSE(system.isLocked(c.name)) << c.what;
    }
}

// The fixed parts take 16 characters before the name and 5 after it, so a name of 103 makes 16 +
// 103 + 5 = 124. The pass has to be quiet, as the last 5 are the " >nul".
TEST(Rewrite, LongestNameFitsTheCopyCommand) {
    const std::string name(longestReminderFileName, 'D');
    MemorySystem system;
    system.setFile(name, line("12-25", "Holiday"));
    Machine machine(system);
    rewritePass(machine.io, name, 0, true);
    EXPECT_EQ(system.file(name), line("12-25", "Holiday"));
    ASSERT_FALSE(system.shellCommands().empty());
    EXPECT_EQ(system.shellCommands().back().size(), 124u);
}

TEST(Rewrite, LockIsHeldFromTheOpeningToTheEnd) {
    MemorySystem system;
    system.setFile("DATES.{X}", line("12-25", "Holiday"));
    Machine machine(system);
    FileTable files(system);
    openRewritePass(files, machine.io, "dates.{x}");
    EXPECT_TRUE(system.isLocked("DATES.{X}"));
    // Closing the files must not give up the lock: rewriteFromScratch closes them before it
    // replaces the file, and another instance must not get in between.
    files.closeAllFiles();
    EXPECT_TRUE(system.isLocked("DATES.{X}"));
    rewriteFromScratch(files, machine.io, "dates.{x}", true);
    EXPECT_FALSE(system.isLocked("DATES.{X}"));
    // No line was retained between opening and end, so the file is replaced by an empty one.
    EXPECT_EQ(system.file("DATES.{X}"), "");
}

// ---- On the real file system, in child processes.

std::string manyLines(int count, const std::string& tag) {
    // The number in the message makes each line of a text different, so a lost, doubled or swapped
    // line changes the result. The day only runs from 10 to 29 and repeats.
    std::string text;
    for (int i = 0; i < count; ++i) text += line("12-" + std::to_string(10 + i % 20), tag + std::to_string(i));
    return text;
}

// Each dropEvery-th line left out, as rewritePass does.
std::string dropped(const std::string& text, int dropEvery) {
    std::string kept;
    std::size_t start = 0;
    for (int count = 1; start < text.size(); ++count) {
        const std::size_t end = text.find("\r\n", start) + 2;
        if (count % dropEvery != 0) kept += text.substr(start, end - start);
        start = end;
    }
    return kept;
}

// Runs body in a child whose current directory is directory; the child's exit code is the
// error number it ended with, 0 for none.
ChildProcess startChild(const fs::path& directory, const std::function<void(Platform&)>& body) {
    return ChildProcess([&] {
        // Only the child changes its directory. The scratch file has no directory in its name, so
        // it is created there. The codes from 250 up mark trouble in the test itself and stay
        // apart from the error numbers the tests expect: 250 and 251 here, 252 to 254 in the
        // bodies below.
        if (::chdir(directory.c_str()) != 0) return 250;
        char* argv[1] = {nullptr};
        LinuxSystem system(1, argv);
        Machine machine(system);
        try {
            body(machine.io);
        } catch (const RunError& error) {
            return static_cast<int>(error.number);
        } catch (...) {
            return 251;
        }
        return 0;
    });
}

// The exit code, or -1 for a child that did not end by itself in time (it is killed).
int waitChild(ChildProcess& child, double seconds = 20) {
    child.waitEnd(Deadline(seconds));
    return child.exitCode();
}

class RewriteOnDisk : public testing::Test {
protected:
    // Open to all users, so that a child that has given up root can still create the scratch file
    // here.
    void SetUp() override { ::chmod(dir_.c_str(), 0777); }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the mount is gone before temp_ is.
        // MNT_DETACH takes it out of the tree even while something still uses it.
        if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    }
    // Finds files a pass put beside the reminder file and did not take away again; rfind from
    // position 0 matches only at the start of a name.
    std::vector<std::string> leftovers(const fs::path& directory) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory))
            if (entry.path().filename().string().rfind(".agendum-", 0) == 0) names.push_back(entry.path().string());
        return names;
    }
    TempDir temp_{"agendum-rewrite"};
    // Must stay behind temp_, because members are initialised in the order of their declaration.
    fs::path dir_ = temp_.path();
    fs::path mounted_;
};

TEST_F(RewriteOnDisk, ReminderFileInADirectoryKeepsModeAndLink) {
    const std::string before = manyLines(5, "r");
    const std::string after = dropped(before, 2);
    for (const bool viaLink : {false, true}) {
        fs::remove_all(dir_ / "Data");
        // Without this the second round could find the scratch file of the first and pass on old
        // bytes.
        fs::remove(dir_ / "{temp}.{x}");
        fs::create_directories(dir_ / "Data");
        writeFileBytes(dir_ / "Data" / "dates.txt", before);
        ::chmod((dir_ / "Data" / "dates.txt").c_str(), 0604);
        // The target is relative to the link's own directory, Data, not to the child's current
        // directory.
        if (viaLink) fs::create_symlink("dates.txt", dir_ / "Data" / "link.txt");
        // The names are in capitals while the directory and files on disk are not, so the pass
        // also has to find them regardless of case.
        const std::string name = viaLink ? "DATA/LINK.TXT" : "DATA/DATES.TXT";
        ChildProcess child = startChild(dir_, [&](Platform& io) { rewritePass(io, name, 2, true); });
        ASSERT_EQ(waitChild(child), 0) << viaLink;
        EXPECT_EQ(readFileBytes(dir_ / "Data" / "dates.txt"), after) << viaLink;
        EXPECT_EQ(readFileBytes(dir_ / "{temp}.{x}"), after) << viaLink;
        // The replacement must go to the link's target; replacing the link itself would turn it
        // into a plain file. Without a link the path does not exist and is_symlink is false, as
        // viaLink is.
        EXPECT_EQ(fs::is_symlink(dir_ / "Data" / "link.txt"), viaLink);
        struct stat status {};
        ASSERT_EQ(::stat((dir_ / "Data" / "dates.txt").c_str(), &status), 0);
        // 0604 is an unlikely default for a new file, so it shows that the mode was taken over.
        // The mask removes the file type bits.
        EXPECT_EQ(status.st_mode & 07777, 0604u) << viaLink;
        EXPECT_EQ(leftovers(dir_ / "Data"), std::vector<std::string>{}) << viaLink;
    }
}

// rename ignores the file's own permissions, so an unprivileged user in a writable directory
// could replace a file it may not write; the pass must refuse with 75 first.
TEST_F(RewriteOnDisk, WriteProtectedFileGives75WithNothingChanged) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    const std::string before = manyLines(4, "p");
    writeFileBytes(dir_ / "DATES.{X}", before);
    ::chmod((dir_ / "DATES.{X}").c_str(), 0644);  // root's, not writable by the child
    ChildProcess child = startChild(dir_, [&](Platform& io) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(252);
        rewritePass(io, "DATES.{X}", 2, true);
    });
    EXPECT_EQ(waitChild(child), 75);
    EXPECT_EQ(readFileBytes(dir_ / "DATES.{X}"), before);
    EXPECT_EQ(readFileBytes(dir_ / "{temp}.{x}"), dropped(before, 2));
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
}

TEST_F(RewriteOnDisk, FullDiskLosesNothingAndGives61) {
    fs::create_directories(dir_ / "small");
    if (::mount("tmpfs", (dir_ / "small").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here: " << std::strerror(errno);
    // Set as soon as the mount has succeeded, so that TearDown also unmounts when an assertion
    // below ends the test early.
    mounted_ = dir_ / "small";
    // The reminder file fills the small disk more than half, so its copy cannot fit; the scratch
    // file is once in the same place and once outside it.
    const std::string before = manyLines(1500, "full");
    // 64k is 65536 bytes, so the lower bound lies just above half of it, 32768; the upper bound
    // makes sure the reminder file itself fits.
    ASSERT_GT(before.size(), 33000u);
    ASSERT_LT(before.size(), 60000u);
    // In the second round the scratch file has room, but the new reminder file is still built
    // beside the old one on the small disk, so the pass must fail there too.
    for (const fs::path& current : {dir_ / "small", dir_}) {
        writeFileBytes(dir_ / "small" / "DATES.{X}", before);
        ChildProcess child = startChild(current, [&](Platform& io) {
            rewritePass(io, (dir_ / "small" / "DATES.{X}").string(), 7, false);
        });
        EXPECT_EQ(waitChild(child), 61) << current;
        EXPECT_EQ(readFileBytes(dir_ / "small" / "DATES.{X}"), before) << current;
        EXPECT_EQ(leftovers(dir_ / "small"), std::vector<std::string>{}) << current;
    }
}

TEST_F(RewriteOnDisk, KilledPassLeavesOldOrNewBytes) {
    const std::string before = manyLines(60000, "kill");
    const std::string after = dropped(before, 3);
    const fs::path reminder = dir_ / "DATES.{X}";
    // One uncut pass to learn how long a pass takes here.
    writeFileBytes(reminder, before);
    const auto start = std::chrono::steady_clock::now();
    ChildProcess uncut = startChild(dir_, [](Platform& io) { rewritePass(io, "DATES.{X}", 3, true); });
    ASSERT_EQ(waitChild(uncut), 0);
    const auto passTime = std::chrono::steady_clock::now() - start;
    // Shows that an uncut pass does give after; otherwise the comparison in the rounds would mean
    // nothing.
    ASSERT_EQ(readFileBytes(reminder), after);
    std::mt19937 random(12345);
    int sawOld = 0, sawNew = 0;
    // The kills spread over the pass's estimated length, which follows the load of the machine: a
    // pass still unfinished past it raises it, one finished before it lowers it to that delay.
    // A few more rounds are allowed until both outcomes have been seen.
    auto estimate = std::chrono::duration_cast<std::chrono::microseconds>(passTime);
    // At least 30 rounds run, and up to 60 while one of the two outcomes is still missing.
    for (int round = 0; round < 60 && (round < 30 || sawOld == 0 || sawNew == 0); ++round) {
        writeFileBytes(reminder, before);
        // The factor goes up to 1.3, so some kills are aimed past the estimated end and find the
        // pass finished.
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
            estimate * std::uniform_real_distribution<double>(0.0, 1.3)(random));
        ChildProcess child = startChild(dir_, [](Platform& io) { rewritePass(io, "DATES.{X}", 3, true); });
        std::this_thread::sleep_for(delay);
        child.kill();
        // A missing file reads as "", which is neither text, so a moment without any reminder file
        // also fails the test.
        const std::string now = readFileBytes(reminder).value_or("");
        ASSERT_TRUE(now == before || now == after) << "round " << round << ": " << now.size() << " bytes";
        // With an estimate of 100 ms, a pass unfinished after 120 ms raises it to 180 ms; one
        // finished after 60 ms lowers it to 60 ms.
        if (now == before && delay >= estimate) estimate = delay * 3 / 2;
        if (now == after) estimate = std::min(estimate, delay);
        (now == before ? sawOld : sawNew)++;
    }
    // Both outcomes were reached, so the kills did fall inside the passes.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

// Three children add 15 records each while three others rewrite the file four times each without
// dropping a line. The lock has to keep a pass from replacing the file with a copy that lacks a
// record added meanwhile.
TEST_F(RewriteOnDisk, InstancesAtOnceLoseNothing) {
    const std::string before = manyLines(3000, "base");
    writeFileBytes(dir_ / "DATES.{X}", before);
    constexpr int adders = 3, passes = 3, addsEach = 15;
    std::vector<ChildProcess> children;
    for (int a = 0; a < adders; ++a)
        children.push_back(startChild(dir_, [a](Platform& io) {
            FileTable files(io.system);
            // Opened once and held for all 15 records, while the passes replace the file under the
            // same name. Each record must still reach the file that now has the name.
            files.openFile("DATES.{X}", "a", 1);
            for (int i = 0; i < addsEach; ++i) {
                appendRecord(files, io, "DATES.{X}", {"01-01", "add" + std::to_string(a) + "-" + std::to_string(i), "Y", "01-01"});
                // The pause spreads the records over the passes, so that the two kinds of children
                // really overlap.
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            files.closeAllFiles();
        }));
    for (int p = 0; p < passes; ++p)
        children.push_back(startChild(dir_, [](Platform& io) {
            for (int round = 0; round < 4; ++round) rewritePass(io, "DATES.{X}", 0, true);
        }));
    for (ChildProcess& child : children) EXPECT_EQ(waitChild(child), 0);
    const std::string now = readFileBytes(dir_ / "DATES.{X}").value_or("");
    // Records are added at the end and passes keep the order, so the old lines stay together at
    // the front.
    EXPECT_EQ(now.substr(0, before.size()), before);
    for (int a = 0; a < adders; ++a)
        for (int i = 0; i < addsEach; ++i) {
            // The search text includes the separator after the message, so "add0-1" is not found
            // inside "add0-10".
            const std::string added = line("01-01", "add" + std::to_string(a) + "-" + std::to_string(i));
            const std::size_t at = now.find(added);
            EXPECT_NE(at, std::string::npos) << a << "-" << i;
            // Looks for a second copy. If the first search failed, at + 1 wraps to 0 and this
            // search finds nothing either, so only the check above reports it.
            EXPECT_EQ(now.find(added, at + 1), std::string::npos) << a << "-" << i;
        }
    std::size_t lines = 0;
    for (std::size_t at = now.find("\r\n"); at != std::string::npos; at = now.find("\r\n", at + 2)) ++lines;
    // 3000 + 3 * 15 = 3045 lines. The count also notices extra lines that the searches for known
    // records would miss.
    EXPECT_EQ(lines, 3000u + adders * addsEach);
}

// The lock belongs to a reminder file, so these two passes do not wait for each other and write
// the same scratch file at once. Each file must still get its own lines back, because its
// replacement is built beside it and not read from the scratch file. The scratch file's content is
// left unchecked, as it depends on the timing.
TEST_F(RewriteOnDisk, DifferentReminderFilesShareTheScratchFileWithoutSwapping) {
    const std::string first = manyLines(20000, "first");
    const std::string second = manyLines(20000, "second");
    writeFileBytes(dir_ / "ONE.{X}", first);
    writeFileBytes(dir_ / "TWO.{X}", second);
    const auto passes = [](std::string name) {
        // The name is captured by value, because the returned function is used after the parameter
        // is gone.
        return [name](Platform& io) {
            for (int round = 0; round < 6; ++round) rewritePass(io, name, 0, true);
        };
    };
    ChildProcess one = startChild(dir_, passes("ONE.{X}"));
    ChildProcess two = startChild(dir_, passes("TWO.{X}"));
    EXPECT_EQ(waitChild(one), 0);
    EXPECT_EQ(waitChild(two), 0);
    EXPECT_EQ(readFileBytes(dir_ / "ONE.{X}"), first);
    EXPECT_EQ(readFileBytes(dir_ / "TWO.{X}"), second);
}

// A memory console that also sends what it prints down a pipe, so that the parent sees it while
// the child still runs.
class ReportingConsole : public MemoryConsole {
public:
    explicit ReportingConsole(int fd) : fd_(fd) {}
    void printText(std::string_view text) override {
        MemoryConsole::printText(text);
        sendNew();
    }
    void printLine(std::string_view text) override {
        MemoryConsole::printLine(text);
        sendNew();
    }
    void writeText(std::string_view text) override {
        MemoryConsole::writeText(text);
        sendNew();
    }

private:
    // Sends only what the transcript gained since the last call, so the pipe carries exactly the
    // transcript's bytes, line ends included. A short write ends the child with 254, since the
    // parent would otherwise compare incomplete text.
    void sendNew() {
        const std::string_view fresh = std::string_view(transcript()).substr(sent_);
        if (::write(fd_, fresh.data(), fresh.size()) != static_cast<ssize_t>(fresh.size())) ::_exit(254);
        sent_ = transcript().size();
    }
    int fd_;
    std::size_t sent_ = 0;
};

TEST_F(RewriteOnDisk, SecondInstanceSaysItWaits) {
    writeFileBytes(dir_ / "DATES.{X}", line("12-25", "Holiday"));
    // Through ready the holder says that it has the lock; through release the parent lets it go
    // on.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The holder keeps the file until the parent has seen the waiter's notice, 20 s at most.
    ChildProcess holder = startChild(dir_, [&](Platform& io) {
        FileTable files(io.system);
        openRewritePass(files, io, "DATES.{X}");
        char signal = 1;
        // Sent only after openRewritePass has returned, so the parent starts the waiter when the
        // lock is surely taken.
        if (::write(ready[1], &signal, 1) != 1) ::_exit(253);
        pollfd go{release[0], POLLIN, 0};
        ::poll(&go, 1, 20000);
        while (!files.atEndOfFile(1)) files.writeLine(2, files.readLine(1));
        rewriteFromScratch(files, io, "DATES.{X}", true);
    });
    ::close(ready[1]);  // a holder that ends early ends the read
    pollfd taken{ready[0], POLLIN, 0};
    char signal = 0;
    // The poll limits the wait, as the read alone could block for good. If the holder ended early,
    // poll returns for the closed pipe, but the read gets 0 bytes and the test stops here.
    ASSERT_TRUE(::poll(&taken, 1, 20000) == 1 && ::read(ready[0], &signal, 1) == 1) << "the holder did not take the file";
    // Created after the holder was started, so the holder has no copy of the write end that would
    // keep the pipe open.
    int shown[2];
    ASSERT_EQ(::pipe(shown), 0);
    ChildProcess waiter = startChild(dir_, [&](Platform& io) {
        ReportingConsole console(shown[1]);
        // Only the console is exchanged; keyboard, tone and system stay those of the child's
        // machine.
        Platform reporting{console, io.keyboard, io.tone, io.system};
        rewritePass(reporting, "DATES.{X}", 0, true);
    });
    ::close(shown[1]);
    std::string transcript;
    const bool told = readUntilSeen(shown[0], transcript, "\n", Deadline(20));
    const char go = 1;
    // Sent even when no notice came, so that the holder finishes at once and both children can be
    // waited for.
    EXPECT_EQ(::write(release[1], &go, 1), 1);
    EXPECT_TRUE(told) << "no notice while the file was held: " << transcript;
    EXPECT_EQ(waitChild(holder), 0);
    EXPECT_EQ(waitChild(waiter), 0);
    // The pipe ends once the waiter is gone, because the parent closed its own write end after
    // starting it.
    EXPECT_TRUE(readUntilEnd(shown[0], transcript, Deadline(20)));
    // The whole transcript is compared: the notice appears once, and the quiet pass after it
    // prints nothing more.
    EXPECT_EQ(transcript, "Waiting for another AGENDUM to finish with DATES.{X}...\n");
    EXPECT_EQ(readFileBytes(dir_ / "DATES.{X}"), line("12-25", "Holiday"));
    for (const int fd : {ready[0], release[0], release[1], shown[0]}) ::close(fd);
}

}  // namespace
}  // namespace agendum
