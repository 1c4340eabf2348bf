// The read-only views of the built program: --upcoming, --ics and --check, on real files, with
// the date fixed by libfaketime; the calendar export expanded by an RFC 5545 library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/pty_run.h"
#include "tests/support/reminder_line.h"

namespace agendum {
namespace {

struct ViewRun {
    bool finished = false;
    int status = -1;  // the exit code, -1 when the program did not exit by itself
    std::string out;
    std::string errors;
};

// The program with these words in dir, standard input from /dev/null, standard output and error
// apart, on the faked date (FAKETIME syntax).
ViewRun runView(const TempDir& dir, const std::vector<std::string>& args,
                const std::string& date = "@2026-12-24 10:00:00", const std::string& lang = "C.UTF-8") {
    static const TempDir errorsDir("agendum-view-errors");
    const std::string errorsFile = errorsDir.file("stderr");
    ViewRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    // The file times as they are: the faker would shift them too.
    ProgramLaunch launch(dir, args, lang, {"FAKETIME=" + date, "NO_FAKE_STAT=1"});
    ChildProcess child([&] {
        const int input = ::open("/dev/null", O_RDONLY);
        const int errors = ::open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (input < 0 || errors < 0) return 125;
        ::dup2(input, 0);
        ::dup2(out[1], 1);
        ::dup2(errors, 2);
        return launch.exec();
    });
    ::close(out[1]);
    const Deadline deadline(20);
    readUntilEnd(out[0], run.out, deadline);
    ::close(out[0]);
    run.finished = child.waitEnd(deadline);
    run.status = child.exitCode();
    run.errors = readFileBytes(errorsFile).value_or("");
    return run;
}

class Views : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(agendumBinary())) << "no program at " << agendumBinary();
        if (fakeTimeLibrary().empty()) GTEST_SKIP() << "needs libfaketime (Debian: faketime)";
    }
};

struct FileState {
    std::string bytes;
    timespec modified{};
    timespec changed{};
    ino_t inode = 0;
    std::vector<std::string> entries;
};

FileState stateOf(const TempDir& dir, const std::string& name) {
    FileState state;
    struct stat status {};
    EXPECT_EQ(::stat(dir.file(name).c_str(), &status), 0);
    state.bytes = dir.readFile(name).value_or("");
    state.modified = status.st_mtim;
    state.changed = status.st_ctim;
    state.inode = status.st_ino;
    state.entries = dir.entries();
    return state;
}

void expectSame(const FileState& before, const FileState& after, const std::string& context) {
    EXPECT_EQ(after.bytes, before.bytes) << context;
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec) << context;
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec) << context;
    EXPECT_EQ(after.changed.tv_sec, before.changed.tv_sec) << context;
    EXPECT_EQ(after.changed.tv_nsec, before.changed.tv_nsec) << context;
    EXPECT_EQ(after.inode, before.inode) << context;
    EXPECT_EQ(after.entries, before.entries) << context;
}

// Every view leaves the file, its times and its folder as they were (an expired once record
// included, which the daily pass would drop), while another copy holds the file's lock.
TEST_F(Views, NothingWrittenAndNoWaitForTheLock) {
    TempDir dir;
    dir.writeFile("dates.txt", reminderLine("2026-12-01", "Expired", "O", "2026-11-30") +
                                   reminderLine("DAILY", "Walk", "D", "DM") + "no end marks\r\n");
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("dates.txt").c_str(), old, 0), 0);
    const FileState before = stateOf(dir, "dates.txt");
    const int held = ::open(dir.file("dates.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--upcoming=1", "DATES.TXT"}, 5},  // the refused third line ends it, after the due lines
        {{"--upcoming=30", "Dates.Txt"}, 5}, {{"--ics", "dates.txt"}, 5},
        {{"--check", "DATES.TXT"}, 1},       {{"--upcoming", "missing.txt"}, 53},
    };
    for (const auto& c : cases) {
        const ViewRun run = runView(dir, c.args);
        const std::string context = c.args.front() + " " + c.args.back();
        ASSERT_TRUE(run.finished) << context << ": waited";
        EXPECT_EQ(run.status, c.status) << context << "\n" << run.errors;
        expectSame(before, stateOf(dir, "dates.txt"), context);
    }
    ::close(held);
}

// The same day through the start-up screen (the daily pass, on a copy of the file) and through
// --upcoming=1: the same lines in the same order.
TEST_F(Views, OneDayAheadIsTheStartUpScreensList) {
    const std::string file =
        reminderLine("12-20", "Holidays", "Y", "12-31") + reminderLine("01-05", "Short", "Y", "12-20") +
        reminderLine("2027-01-03", "Once", "O", "2026-12-30") + reminderLine("DAILY", "Walk \x01", "D", "DM") +
        reminderLine("Fri", "Weekly", "W", "DM") + reminderLine("31", "Month end", "M", "DM") +
        reminderLine("1st.Fri", "First", "F", "DM") + reminderLine("2nd.Fri", "Second", "F", "DM") +
        reminderLine("twelve chars", "Wide", "D", "DM") + reminderLine("01-01", "New year", "Y", "01-01");
    for (const char* day : {"2026-12-31", "2027-01-01", "2027-01-08", "2027-01-05"}) {
        TempDir dir;
        dir.writeFile("DATES.TXT", file);
        const std::string date = std::string("@") + day + " 10:00:00";
        const ViewRun ahead = runView(dir, {"--upcoming=1", "DATES.TXT"}, date);
        ASSERT_TRUE(ahead.finished);
        EXPECT_EQ(ahead.status, 0) << ahead.errors;
        const ViewRun start = runView(dir, {"7", "1", "X", "DATES.TXT"}, date);
        ASSERT_TRUE(start.finished);
        // The due lines stand between the notice line and the empty line above the menu.
        std::istringstream lines(start.out);
        std::string line, shown;
        bool inList = false;
        while (std::getline(lines, line)) {
            if (inList && line.empty()) break;
            if (inList) shown += line + "\n";
            if (line == "Back up your reminders often") inList = true;
        }
        std::string expected;
        std::istringstream aheadLines(ahead.out);
        while (std::getline(aheadLines, line)) {
            EXPECT_EQ(line.substr(0, 11), std::string(day) + " ") << line;
            expected += line.substr(16) + "\n";
        }
        EXPECT_FALSE(expected.empty()) << day;
        EXPECT_EQ(expected, shown) << day;
        EXPECT_EQ(ahead.out.find('\x1b'), std::string::npos);
    }
}

// Faults and usage: one line on standard error, nothing on standard output, the status.
TEST_F(Views, FaultsAndWords) {
    TempDir dir;
    dir.writeFile("DATES.{X}", reminderLine("DAILY", "Caf\x82 \x01", "D", "DM"));
    const struct {
        std::vector<std::string> args;
        int status;
        const char* errors;  // the start of the one line on standard error, "" for none
        const char* out;
    } cases[] = {
        {{"--upcoming=1", "nothere.txt"}, 53, "agendum: NOTHERE.TXT: ", ""},
        {{"--check", "nothere.txt"}, 53, "agendum: NOTHERE.TXT: ", ""},
        {{"--ics", "no/such/folder/f"}, 76, "agendum: ", ""},
        {{"--upcoming=0"}, 2, "agendum: --upcoming=DAYS takes a number of days from 1 to 366", ""},
        {{"--check", "a", "b"}, 2, "agendum: --check takes one FILE at most", ""},
        {{"--upcoming=1"}, 0, "", "2026-12-24 Thu  DAILY       Caf\u00e9 \u263A\n"},
    };
    for (const auto& c : cases) {
        const ViewRun run = runView(dir, c.args);
        const std::string context = c.args.front();
        ASSERT_TRUE(run.finished) << context;
        EXPECT_EQ(run.status, c.status) << context << "\n" << run.errors;
        EXPECT_EQ(run.out, c.out) << context;
        EXPECT_EQ(run.errors.rfind(c.errors, 0), 0u) << context << ": " << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), *c.errors ? 1 : 0) << run.errors;
        EXPECT_EQ(run.errors.find("Hit any key"), std::string::npos);
    }
    // Where the character set is not UTF-8, what ASCII lacks is "?".
    const ViewRun ascii = runView(dir, {"--upcoming=1"}, "@2026-12-24 10:00:00", "en_US.ISO-8859-1");
    EXPECT_EQ(ascii.out, "2026-12-24 Thu  DAILY       Caf? ?\n");
}

// Records of every kind as the add dialogue writes them, exported, then expanded over 2000 to
// 2040 by python3-icalendar and python3-dateutil: each day shows exactly the records that
// --upcoming shows on it (years run from their 1 January, the date faked for each).
TEST_F(Views, CalendarExpandedByAnRfc5545LibraryShowsTheDueDays) {
    if (::system("/usr/bin/python3 -c 'import icalendar, dateutil' 2>/dev/null") != 0)
        GTEST_SKIP() << "needs python3-icalendar and python3-dateutil";
    std::string file;
    int n = 0;
    const auto add = [&](const char* when, const char* kind, const char* from) {
        file += reminderLine(when, "R" + std::to_string(++n) + ";,\\", kind, from);
    };
    const char* const yearly[][2] = {{"01-05", "12-20"}, {"02-29", "02-20"}, {"03-05", "02-29"}, {"02-29", "02-29"},
                                     {"02-28", "03-01"}, {"12-31", "01-01"}, {"03-01", "02-28"}, {"05-05", "05-05"},
                                     {"02-28", "02-28"}, {"01-01", "12-31"}, {"02-28", "02-29"}, {"12-31", "12-31"}};
    for (const auto& range : yearly) add(range[0], "Y", range[1]);
    const char* const once[][2] = {{"2000-01-02", "1999-12-30"}, {"2024-03-01", "2024-02-28"},
                                   {"2031-05-05", "2031-05-05"}, {"2041-01-03", "2040-12-30"},
                                   {"2010-01-01", "2008-12-31"}, {"1999-12-31", "1999-12-01"}};
    for (const auto& range : once) add(range[0], "O", range[1]);
    for (const char* day : {"01", "15", "28", "29", "30", "31"}) add(day, "M", "DM");
    for (const char* day : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) add(day, "W", "DM");
    for (const char* half : {"1st.", "2nd."}) {
        for (const char* day : {"Mon", "Fri", "Thu"}) add((std::string(half) + day).c_str(), "F", "DM");
    }
    add("DAILY", "D", "DM");
    file += reminderLine("WED", "Left out", "W", "DM");
    file += reminderLine("DAILY", "R" + std::to_string(n) + ";,\\", "D", "DM");  // a twin: a UID of its own

    TempDir dir;
    dir.writeFile("DATES.TXT", file);
    const timespec stamp[2] = {{1577934245, 0}, {1577934245, 0}};  // 2020-01-02 03:04:05 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("DATES.TXT").c_str(), stamp, 0), 0);
    const ViewRun exported = runView(dir, {"--ics", "DATES.TXT"});
    ASSERT_TRUE(exported.finished);
    ASSERT_EQ(exported.status, 0) << exported.errors;
    EXPECT_EQ(exported.errors, "agendum: DATES.TXT line " + std::to_string(n + 1) +
                                   ": left out of the calendar: the weekday \"WED\" is none of Mon, Tue, Wed, Thu, "
                                   "Fri, Sat, Sun: the record is never shown\n");
    EXPECT_NE(exported.out.find("\r\nDTSTAMP:20200102T030405Z\r\n"), std::string::npos);
    EXPECT_EQ(runView(dir, {"--ics", "DATES.TXT"}, "@2031-07-01 10:00:00").out, exported.out) << "the same bytes";

    TempDir work;
    work.writeFile("export.ics", exported.out);
    const std::string command = "/usr/bin/python3 " AGENDUM_ICS_EXPAND " 2000-01-01 2040-12-31 < " +
                                work.file("export.ics") + " > " + work.file("days") + " 2> " + work.file("faults");
    ASSERT_EQ(::system(command.c_str()), 0) << work.readFile("faults").value_or("");
    std::set<std::string> calendarDays;
    std::istringstream expanded(work.readFile("days").value_or(""));
    for (std::string line; std::getline(expanded, line);) calendarDays.insert(line);

    std::set<std::string> dueDays;
    for (int year = 2000; year <= 2040; ++year) {
        const ViewRun ahead =
            runView(dir, {"--upcoming=366", "DATES.TXT"}, "@" + std::to_string(year) + "-01-01 10:00:00");
        ASSERT_TRUE(ahead.finished);
        ASSERT_EQ(ahead.status, 0) << ahead.errors;
        std::istringstream lines(ahead.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.compare(0, 4, std::to_string(year)) != 0) continue;  // the next year's 1 January
            dueDays.insert(line.substr(0, 11) + line.substr(line.rfind(' ') + 1));
        }
    }
    EXPECT_GT(dueDays.size(), 50000u);
    std::vector<std::string> onlyDue, onlyCalendar;
    std::set_difference(dueDays.begin(), dueDays.end(), calendarDays.begin(), calendarDays.end(),
                        std::back_inserter(onlyDue));
    std::set_difference(calendarDays.begin(), calendarDays.end(), dueDays.begin(), dueDays.end(),
                        std::back_inserter(onlyCalendar));
    EXPECT_TRUE(onlyDue.empty()) << onlyDue.size() << " due days missing from the calendar, first " << onlyDue.front();
    EXPECT_TRUE(onlyCalendar.empty()) << onlyCalendar.size() << " calendar days not due, first "
                                      << onlyCalendar.front();
}

}  // namespace
}  // namespace agendum
