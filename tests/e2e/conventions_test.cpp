// The built program and the conventions of a Linux command: NO_COLOR, paths in mixed case,
// --help and --version, with every byte the program wrote to its terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/pty_run.h"
#include "tests/e2e/terminal_model.h"
#include "tests/support/boxes.h"
#include "tests/support/reminder_line.h"

namespace agendum {
namespace {

// A run of the program with these words and environment entries added to the harness's own.
RunOptions withWords(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.environment = std::move(environment);
    return options;
}

bool exitedWithZero(const PtyRun& run) { return WIFEXITED(run.waitStatus()) && WEXITSTATUS(run.waitStatus()) == 0; }

const std::string titleTop = titleBox(std::string(24, ' ')).front();
const std::string menuLast = menuBox[4];
const std::string menuBottom = menuBox[5];
const std::regex selectGraphics("\x1b\\[[0-9;:]*m");

bool hasRow(const TerminalModel& terminal, const std::string& text) {
    for (int row = 1; row <= TerminalModel::rows; ++row) {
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
    PtyRun run(dir, withWords({"14", "1", "X", "DATES.TXT"}, environment));
    EXPECT_TRUE(run.waitFor(menuLast));
    EXPECT_TRUE(run.waitFor(menuBottom + "\n"));
    run.type("c");
    EXPECT_TRUE(run.endsWithin());
    EXPECT_TRUE(exitedWithZero(run)) << run.describe();
    EXPECT_TRUE(run.terminal().unhandled().empty()) << run.describe();
    boxesShown = hasRow(run.terminal(), titleTop) && hasRow(run.terminal(), menuBottom) &&
                 hasRow(run.terminal(), "DAILY       Water plants");
    allInOwnColours = true;
    for (int row = 1; row <= TerminalModel::rows; ++row) {
        for (int column = 1; column <= TerminalModel::columns; ++column) {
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

// A dumb terminal, or one that TERM does not name, shows an escape sequence as the characters it
// is made of: the program sends none, asks nothing, and prints the same stream of lines.
TEST_F(Conventions, DumbOrUnnamedTerminalGetsNoEscapeSequence) {
    bool boxes = false, ownColours = false;
    std::string plain = startAndLeave({"NO_COLOR=1"}, boxes, ownColours);
    // Without colours, what is left of the sequences is the question and the scroll region.
    for (const std::string sequence : {"\x1b[6n", "\x1b" "7\x1b[1;24r\x1b" "8", "\x1b" "7\x1b[r\x1b" "8"}) {
        const std::size_t at = plain.find(sequence);
        ASSERT_NE(at, std::string::npos) << testing::PrintToString(sequence) << " in " << testing::PrintToString(plain);
        plain.erase(at, sequence.size());
    }
    for (const char* term : {"TERM=dumb", "TERM"}) {
        const std::string bytes = startAndLeave({term}, boxes, ownColours);
        EXPECT_TRUE(boxes) << term;
        EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << term << ": " << testing::PrintToString(bytes);
        EXPECT_EQ(bytes, plain) << term;
    }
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
        std::filesystem::create_directories(dir.path() + "/Notes/Work");
        dir.writeFile("Notes/Work/Dates.txt", expired + kept);
        const std::string name = (absolute ? lowerCase(dir.path()) + "/" : std::string()) + "notes/work/dates.txt";
        PtyRun run(dir, withWords({"7", "1", "X", name}));
        ASSERT_TRUE(run.waitFor("DAILY       Water plants\n"));
        ASSERT_TRUE(run.waitFor(menuBottom + "\n"));
        EXPECT_TRUE(hasRow(run.terminal(), "DAILY       Water plants")) << run.describe();
        EXPECT_EQ(run.terminal().printed().find("not found"), std::string::npos) << run.describe();
        run.type("c");
        ASSERT_TRUE(run.endsWithin());
        EXPECT_TRUE(exitedWithZero(run)) << run.describe();
        EXPECT_EQ(dir.readFile("Notes/Work/Dates.txt"), kept) << "the expired reminder is dropped in the same file";
        // The scratch file belongs in the current directory; nothing else is made.
        EXPECT_EQ(treeOf(dir.path()),
                  (std::set<std::string>{"Notes", "Notes/Work", "Notes/Work/Dates.txt", "{temp}.{x}"}));
    }
}

// The two extensions print on standard output and end at once, on a terminal as through pipes;
// -h is --help.
TEST_F(Conventions, HelpAndVersion) {
    for (const char* word : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(word);
        TempDir dir;
        const PipeResult piped = runThroughPipes(dir, {word}, "");
        ASSERT_TRUE(piped.finished) << piped.output;
        EXPECT_TRUE(WIFEXITED(piped.waitStatus) && WEXITSTATUS(piped.waitStatus) == 0) << piped.waitStatus;
        if (std::string(word) == "--version") {
            EXPECT_EQ(piped.output, "AGENDUM 2.1\n");
        } else if (std::string(word) == "-h") {
            EXPECT_EQ(piped.output, runThroughPipes(dir, {"--help"}, "").output);
        } else {
            EXPECT_EQ(piped.output.rfind("Usage: agendum [FOREGROUND BACKGROUND SOUND FILE]\n", 0), 0u) << piped.output;
            for (const char* named : {"FOREGROUND", "BACKGROUND", "SOUND", "FILE", "--help", "--version"}) {
                EXPECT_NE(piped.output.find(std::string("\n  ") + named + " "), std::string::npos) << named << "\n" << piped.output;
            }
            EXPECT_NE(piped.output.find("R R S DATES.{X}"), std::string::npos) << "the default words";
            // Each line is shorter than an 80-column terminal's row, so none wraps there.
            for (std::size_t at = 0, end; (end = piped.output.find('\n', at)) != std::string::npos; at = end + 1) {
                EXPECT_LT(end - at, 80u) << piped.output.substr(at, end - at);
            }
        }

        PtyRun run(dir, withWords({word}));
        ASSERT_TRUE(run.endsWithin());
        EXPECT_TRUE(exitedWithZero(run)) << run.describe();
        EXPECT_EQ(run.raw().find('\x1b'), std::string::npos) << run.describe();
        // The terminal turns each line end into CR LF; the text is the same.
        std::string text = run.raw();
        std::erase(text, '\r');
        EXPECT_EQ(text, piped.output);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << "no file is made";
    }
}

// Standard output that takes nothing (a full disk): the text is lost, so the exit status says so.
TEST_F(Conventions, HelpAndVersionReportALostText) {
    for (const char* word : {"--help", "--version"}) {
        SCOPED_TRACE(word);
        int errors[2];
        ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
        const std::string binary = agendumBinary();
        ChildProcess child([&] {
            const int full = ::open("/dev/full", O_WRONLY);
            if (full < 0 || ::dup2(full, 1) < 0 || ::dup2(errors[1], 2) < 0) return 126;
            char* const arguments[] = {const_cast<char*>(binary.c_str()), const_cast<char*>(word), nullptr};
            char* const environment[] = {nullptr};
            ::execve(arguments[0], arguments, environment);
            return 127;
        });
        ASSERT_TRUE(child.started());
        ::close(errors[1]);
        // The message until the program ends and closes its end of the pipe, for 10 s at most.
        const Deadline deadline(10);
        std::string message;
        readUntilEnd(errors[0], message, deadline);
        ::close(errors[0]);
        ASSERT_TRUE(child.waitEnd(deadline)) << "the program did not end";
        ASSERT_TRUE(WIFEXITED(child.status())) << child.describe();
        EXPECT_NE(child.exitCode(), 0);
        EXPECT_NE(child.exitCode(), 126) << "the test could not set up the run";
        EXPECT_NE(message.find("agendum: "), std::string::npos) << message;
    }
}

// The two words as above are extensions only alone; every other command line whose first word is
// no option takes the usual way, where one to three words stop the program and four name a
// reminder file.
TEST_F(Conventions, OtherCommandLinesFollowTheUsualRules) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{" --help"}, "Illegal function call"},
        {{"--help", "a", "b"}, "Illegal function call"}, {{"--version", "x"}, "Illegal function call"},
        {{"--help", "x", "y", "z"}, "File not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        TempDir dir;
        PtyRun run(dir, withWords(c.args));
        ASSERT_TRUE(run.waitFor(std::string(c.message) + " in module AGENDUM  at address "));
        ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
        run.type("x");
        ASSERT_TRUE(run.endsWithin());
        EXPECT_TRUE(exitedWith(run.waitStatus(), reportStatus(c.message))) << run.describe();
        for (const char* extension : {"Usage:", "AGENDUM 2.1"}) {
            EXPECT_EQ(run.terminal().printed().find(extension), std::string::npos) << run.describe();
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << "no file is made before the report";
    }
}

// How each ending shows in the exit status and on standard error, without a terminal: 0 after a
// normal end, 2 for an unknown option (one line, no report), the error's number after a report.
TEST_F(Conventions, EveryEndingHasItsStatus) {
    const std::string daily = reminderLine("DAILY", "Walk", "D", "DM");
    const std::string makeIt = "; make it first (an empty file will do): touch ";
    const std::string fourWords = "give no words or all four: FOREGROUND BACKGROUND SOUND FILE";
    enum class Setup { None, Daily, ReadOnly, Socket, LinkToNothing };
    struct Case {
        std::vector<std::string> args;
        Setup setup;  // of the file named by the fourth word, "dates.txt" when there is none
        int status;
        std::string output;  // the whole output for an unknown option, else its last line
    } cases[] = {
        {{"7", "1", "X", "dates.txt"}, Setup::Daily, 0, ""},
        {{"--foo"}, Setup::Daily, 2, "agendum: unknown option '--foo' (agendum --help lists the options)\n"},
        {{"--HELP", "a"}, Setup::Daily, 2, "agendum: unknown option '--HELP' (agendum --help lists the options)\n"},
        {{"--"}, Setup::Daily, 2, "agendum: unknown option '--' (agendum --help lists the options)\n"},
        {{"7"}, Setup::Daily, 5, "agendum: " + fourWords},
        {{"7", "1", "X"}, Setup::Daily, 5, "agendum: " + fourWords},
        {{"7 1 X"}, Setup::Daily, 5, "agendum: " + fourWords},
        {{}, Setup::None, 53, "agendum: DATES.{X}: No such file or directory" + makeIt + "'DATES.{X}'"},
        {{"7", "1", "X", "Dates.txt"}, Setup::None, 53,
         "agendum: DATES.TXT: No such file or directory" + makeIt + "Dates.txt"},
        {{"7", "1", "X", "-my dates"}, Setup::None, 53,
         "agendum: -MY DATES: No such file or directory" + makeIt + "-- '-my dates'"},
        {{"7", "1", "X", "dates.txt"}, Setup::LinkToNothing, 53, "agendum: dates.txt: No such file or directory"},
        {{"7", "1", "X", "dates.txt"}, Setup::Socket, 75, "agendum: dates.txt: not an ordinary file"},
        {{"7", "1", "X", "dates.txt"}, Setup::ReadOnly, 75, "agendum: dates.txt: the file is write-protected"},
        {{"7", "1", "X", std::string(104, 'a')}, Setup::None, 64, "agendum: a file name of 104 characters is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        TempDir dir;
        const std::string name = c.args.size() >= 4 ? c.args[3] : "dates.txt";
        switch (c.setup) {
        case Setup::None: break;
        case Setup::Daily: dir.writeFile(name, daily); break;
        case Setup::ReadOnly:
            dir.writeFile(name, daily);
            ::chmod(dir.file(name).c_str(), 0444);
            break;
        case Setup::Socket: {
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = dir.file(name);
            ASSERT_LT(path.size(), sizeof address.sun_path);
            path.copy(address.sun_path, path.size());
            ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(listener);
            break;
        }
        // A link into the descriptors of the process, as /dev/stdin is: no touch can make it.
        case Setup::LinkToNothing: std::filesystem::create_symlink("/proc/self/fd/200", dir.file(name)); break;
        }
        const PipeResult run = runThroughPipes(dir, c.args, "c");
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_TRUE(exitedWith(run.waitStatus, c.status)) << run.waitStatus << "\n" << run.output;
        if (c.status == 2) {
            EXPECT_EQ(run.output, c.output);
            continue;
        }
        std::string last = run.output.substr(run.output.find_last_of('\n', run.output.size() - 2) + 1);
        if (!last.empty() && last.back() == '\n') last.pop_back();
        if (c.status == 0) {
            EXPECT_NE(run.output.find("DAILY       Walk"), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(last.substr(0, c.output.size()), c.output) << run.output;
            if (c.setup == Setup::LinkToNothing) {
                EXPECT_EQ(last, c.output) << "no touch for a link to nothing";
            }
        }
    }
    // The options of the views are known options, whatever they then do.
    for (const char* option : {"--upcoming", "--upcoming=3", "--ics", "--check"}) {
        TempDir dir;
        dir.writeFile("DATES.{X}", daily);
        const PipeResult run = runThroughPipes(dir, {option}, "c");
        EXPECT_EQ(run.output.find("unknown option"), std::string::npos) << option << ": " << run.output;
    }
}

// Each argument is one word: the fourth is the file name whole, blanks and all.
TEST_F(Conventions, TheFourthArgumentIsTheFileNameWhole) {
    for (const char* name : {"my dates.txt", " dates ", "dates \"quoted\""}) {
        SCOPED_TRACE(name);
        const std::string kept = reminderLine("DAILY", "Walk", "D", "DM");
        TempDir dir;
        dir.writeFile(name, reminderLine("1990-06-14", "Dentist", "O", "1990-06-01") + kept);
        dir.writeFile("my", kept);
        // The daily pass drops the expired line; a remove pass saves the other, then the end.
        const PipeResult run = runThroughPipes(dir, {"7", "1", "x", name, "fifth"}, "rs\rc");
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_TRUE(exitedWith(run.waitStatus, 0)) << run.waitStatus << "\n" << run.output;
        EXPECT_NE(run.output.find("1 file(s) copied."), std::string::npos) << run.output;
        EXPECT_EQ(dir.readFile(name), kept) << run.output;
        EXPECT_EQ(dir.readFile("my"), kept) << "the file of the first word is not used";
        std::vector<std::string> entries = {name, "my", "{temp}.{x}"};
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(dir.entries(), entries);
    }
}

}  // namespace
}  // namespace agendum
