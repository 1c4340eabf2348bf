#include "platform/files/file_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/files/memory_system.h"
#include "platform/run_error.h"
#include "tests/support/test_support.h"

namespace agendum {
namespace {

std::vector<std::string> allLines(FileTable& files, double number) {
    std::vector<std::string> lines;
    while (!files.atEndOfFile(number)) lines.push_back(files.readLine(number));
    return lines;
}

TEST(FileTable, OpenRules) {
    struct Case {
        const char* name;
        const char* mode;
        double number;
        int error;
    } cases[] = {
        {"DATES", "i", 1, 0},      {"dates", "I", 255, 0},     {"DATES", "input", 3, 0},
        {"NEW", "O", 1, 0},        {"NEW", "a", 1, 0},         {"DATES", "x", 1, 54},
        {"DATES", "", 1, 54},      {"DATES", "i", 0, 52},      {"DATES", "i", 256, 52},
        {"DATES", "i", 0.4, 52},   {"DATES", "i", 255.4, 0},   {"", "i", 3, 52},
        {"MISSING", "i", 3, 53},   {"OPEN", "i", 2, 55},       {"OPEN", "o", 3, 55},
        {"open", "a", 3, 55},      {"OPEN", "i", 3, 0},        {"LOCKED", "o", 3, 75},
        {"LOCKED", "a", 3, 75},    {"LOCKED", "i", 3, 0},
    };
    for (const Case& c : cases) {
        MemorySystem system;
        system.setFile("DATES", "x\r\n");
        system.setFile("OPEN", "y\r\n");
        system.setFile("LOCKED", "z\r\n");
        system.makeReadOnly("LOCKED");
        FileTable files(system);
        files.openFile("OPEN", "i", 2);
        EXPECT_EQ(errorOf([&] { files.openFile(c.name, c.mode, c.number); }), c.error)
            << c.name << " " << c.mode << " " << c.number;
    }
}

TEST(FileTable, NameWithNulIsBadFileName) {
    MemorySystem system;
    FileTable files(system);
    EXPECT_EQ(errorOf([&] { files.openFile(std::string("A\0B", 3), "o", 1); }), 64);
}

TEST(FileTable, LineRules) {
    const std::string longLine(2 * FileTable::bufferSize + 1000, 'x');
    const std::string acrossBuffer = std::string(FileTable::bufferSize - 1, 'y');
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\r\nb\r\nb", {"a", "b", "b"}},
        {"a\nb\r\n", {"a\nb"}},                      // a lone LF is text
        {"a\n\rb\r\n", {"a\n\rb"}},                  // and so is a CR directly behind it
        {"a\rb\r", {"a", "b"}},                      // CR alone ends a line
        {"a\r\r\nb", {"a", "", "b"}},
        {std::string("a\0b\0\r\n", 6), {"ab"}},      // NUL is dropped
        {"a\r\nb\x1a" "c\r\n", {"a", "b"}},          // Ctrl-Z ends the file, even mid-line
        {"\x1a" "a\r\n", {}},
        {"\r\n\r\n", {"", ""}},
        {longLine + "\r\n" + longLine, {longLine, longLine}},
        {acrossBuffer + "\r\nz", {acrossBuffer, "z"}},  // CR LF split over two reads
    };
    for (const Case& c : cases) {
        MemorySystem system;
        system.setFile("F", c.bytes);
        FileTable files(system);
        files.openFile("F", "i", 1);
        EXPECT_EQ(allLines(files, 1), c.lines) << testing::PrintToString(c.bytes.substr(0, 20));
        EXPECT_EQ(errorOf([&] { files.readLine(1); }), 62);
    }
}

// The reader that also marks a byte takes its own path through the buffer; every line and mark
// must be what the plain line reading and a search of its result give, at buffer ends as well.
TEST(FileTable, MarkedLinesAgreeWithPlainLines) {
    const char mark = static_cast<char>(240);
    std::string bytes;
    std::uint32_t seed = 7;
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    const char pieces[] = {'a', 'b', mark, mark, '\n', '\0', '\r', '\t', 'z'};
    while (bytes.size() < 3 * FileTable::bufferSize) {
        const std::uint32_t length = next(5) == 0 ? next(400) : next(60);
        for (std::uint32_t i = 0; i < length; ++i) bytes += next(4) == 0 ? pieces[next(sizeof pieces)] : 'm';
        bytes += next(8) == 0 ? "\r" : "\r\n";
    }
    // A CR as the last byte of the first read, with its LF in the next, and a long line after.
    bytes.insert(FileTable::bufferSize - 1, "\r\n");
    bytes += std::string(2 * FileTable::bufferSize + 1000, 'q') + mark + "\r\n" + mark + "\x1a" + "after the end";
    MemorySystem system;
    system.setFile("F", bytes);
    FileTable marked(system);
    FileTable plain(system);
    marked.openFile("F", "i", 1);
    plain.openFile("F", "i", 1);
    std::string line;
    LineMarks marks;
    int lines = 0;
    while (!plain.atEndOfFile(1)) {
        ASSERT_FALSE(marked.atEndOfFile(1));
        const std::string expected = plain.readLine(1);
        marked.readLineInto(1, line, mark, marks);
        ASSERT_EQ(line, expected) << "line " << lines;
        std::vector<std::size_t> found;
        for (std::size_t at = expected.find(mark); at != std::string::npos && found.size() < 4;
             at = expected.find(mark, at + 1))
            found.push_back(at);
        ASSERT_EQ(std::vector<std::size_t>(marks.positions.begin(), marks.positions.begin() + marks.count), found)
            << "line " << lines;
        ++lines;
    }
    EXPECT_TRUE(marked.atEndOfFile(1));
    EXPECT_GT(lines, 5000);
}

// Lines written as they were read are taken from the read buffer in runs: whatever the lines'
// ends, the lines left out, other writes between and the buffer's refills, the file gets each line
// and CR LF in order.
TEST(FileTable, LinesWrittenAsReadKeepTheirBytesAndOrder) {
    const char mark = static_cast<char>(240);
    std::string bytes;
    std::uint32_t seed = 11;
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    while (bytes.size() < 3 * FileTable::bufferSize) {
        const std::uint32_t length = next(9) == 0 ? next(3000) : next(60);
        for (std::uint32_t i = 0; i < length; ++i) bytes += "ab\t\0\n"[next(40) == 0 ? next(5) : 0];
        bytes += mark;
        bytes += next(6) == 0 ? "\r" : "\r\n";
    }
    bytes.insert(FileTable::bufferSize - 1, "\r\n");
    MemorySystem system;
    system.setFile("F", bytes);
    FileTable files(system);
    FileTable plain(system);
    files.openFile("F", "i", 1);
    files.openFile("OUT", "o", 2);
    plain.openFile("F", "i", 1);
    std::string expected, storage;
    LineMarks marks;
    for (int n = 0; !plain.atEndOfFile(1); ++n) {
        const std::string line = plain.readLine(1);
        const std::string_view view = files.readLineView(1, storage, mark, marks);
        ASSERT_EQ(view, line) << "line " << n;
        if (n % 7 == 3) continue;
        if (n % 500 == 9) {
            files.writeText(2, "text");
            expected += "text";
        }
        files.writeLine(2, view);
        expected += line + "\r\n";
    }
    files.closeAllFiles();
    EXPECT_EQ(system.file("OUT"), expected);
}

// A line longer than the buffer is held in one allocation of about its length, not in a doubled one.
TEST(FileTable, LongLineIsHeldInAboutItsLength) {
    const std::string longLine(1100000, 'x');
    MemorySystem system;
    system.setFile("F", "short\r\n" + longLine + "\r\nz\r\n");
    FileTable files(system);
    files.openFile("F", "i", 1);
    std::string line;
    files.readLineInto(1, line);
    files.readLineInto(1, line);
    EXPECT_EQ(line, longLine);
    EXPECT_LT(line.capacity(), line.size() + line.size() / 8);
    EXPECT_EQ(files.readLine(1), "z");
}

// A line too long for the write buffer goes out directly, in its place among the buffered ones,
// to the file and to the staged replacement alike.
TEST(FileTable, LongLineIsWrittenInOrderToFileAndReplacement) {
    const std::string longLine(FileTable::bufferSize + 1000, 'x');
    MemorySystem system;
    system.setFile("DATES", "");
    FileTable files(system);
    files.openStaging("{temp}.{x}", 2, "DATES");
    files.writeLine(2, "a");
    files.writeLine(2, longLine);
    files.writeText(2, longLine);
    files.writeLine(2, "b");
    files.closeAllFiles();
    const std::string expected = "a\r\n" + longLine + "\r\n" + longLine + "b\r\n";
    EXPECT_EQ(system.file("{temp}.{x}"), expected);
    ASSERT_TRUE(files.commitReplacement("{temp}.{x}", "DATES"));
    EXPECT_EQ(system.file("DATES"), expected);
}

TEST(FileTable, WrongModeAndNumber) {
    MemorySystem system;
    system.setFile("IN", "a\r\n");
    FileTable files(system);
    files.openFile("IN", "i", 1);
    files.openFile("OUT", "o", 2);
    struct Case {
        const char* what;
        std::function<void()> action;
        int error;
    } cases[] = {
        {"end of output", [&] { files.atEndOfFile(2); }, 54},
        {"read output", [&] { files.readLine(2); }, 62},
        {"write input", [&] { files.writeText(1, "x"); }, 54},
        {"line to input", [&] { files.writeLine(1, "x"); }, 54},
        {"end of closed", [&] { files.atEndOfFile(3); }, 52},
        {"read closed", [&] { files.readLine(3); }, 52},
        {"write closed", [&] { files.writeLine(3, "x"); }, 52},
        {"number 0", [&] { files.writeLine(0, "x"); }, 52},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.action), c.error) << c.what;
}

// Overwritten in place, and cut at the close to what was written, also over a longer file and
// across flushes.
TEST(FileTable, OutputHoldsWhatWasWrittenAfterTheClose) {
    MemorySystem system;
    system.setFile("A", "old\r\n");
    system.setFile("B", "old\r\n");
    system.setFile("C", std::string(200000, 'x'));
    FileTable files(system);
    files.openFile("A", "o", 1);
    files.openFile("B", "o", 2);
    files.openFile("C", "o", 3);
    files.writeText(2, "new");
    files.writeLine(2, std::string(10, '-'));
    for (int i = 0; i < 10; ++i) files.writeText(3, std::string(10000, 'y'));
    // Buffered: nothing has gone to either file yet.
    EXPECT_EQ(system.file("A"), "old\r\n");
    EXPECT_EQ(system.file("B"), "old\r\n");
    files.closeAllFiles();
    EXPECT_EQ(system.file("A"), "");
    EXPECT_EQ(system.file("B"), "new----------\r\n");
    EXPECT_EQ(system.file("C"), std::string(100000, 'y'));
}

TEST(FileTable, AppendOverwritesCtrlZInTheLast128Bytes) {
    const std::string early = "a\x1a" + std::string(200, 'b');  // beyond the last 128 bytes
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {"", "new\r\n"},
        {"old\r\n", "old\r\nnew\r\n"},
        {"123456789\x1a", "123456789new\r\n"},  // the first new character at offset 9
        {"old\r\n\x1a" "junk", "old\r\nnew\r\n"},
        {"x\x1a" "y\x1a", "xnew\r\n"},  // the first Ctrl-Z
        {early, early + "new\r\n"},
    };
    for (const Case& c : cases) {
        MemorySystem system;
        if (!c.before.empty()) system.setFile("F", c.before);
        FileTable files(system);
        files.openFile("F", "a", 1);
        files.writeLine(1, "new");
        files.closeAllFiles();
        EXPECT_EQ(system.file("F"), c.after) << testing::PrintToString(c.before.substr(0, 12));
    }
}

TEST(FileTable, AppendWithoutWritingKeepsTheCtrlZ) {
    MemorySystem system;
    system.setFile("F", "old\x1a");
    FileTable files(system);
    files.openFile("F", "a", 1);
    files.closeAllFiles();
    EXPECT_EQ(system.file("F"), "old\x1a");
}

TEST(FileTable, DiskFullAtTheFlushAndEveryNumberFreed) {
    MemorySystem system;
    system.setFreeSpace(5);
    FileTable files(system);
    files.openFile("F", "o", 1);
    files.openFile("G", "o", 2);
    files.writeLine(1, "longer than five");
    EXPECT_EQ(errorOf([&] { files.closeAllFiles(); }), 61);
    EXPECT_EQ(errorOf([&] { files.openFile("H", "o", 1); }), 0);
    EXPECT_EQ(errorOf([&] { files.openFile("H2", "o", 2); }), 0);
}

TEST(FileTable, DurableAppendLandsInTheFileTheNameHoldsNow) {
    MemorySystem system;
    system.setFile("DATES", "old\r\n");
    FileTable files(system);
    files.openFile("DATES", "a", 1);
    // Another program replaces the file while this one holds it open.
    system.setFile("DATES", "replaced\r\n\x1a");
    files.appendLineDurably(1, "one");
    files.appendLineDurably(1, "two");
    EXPECT_EQ(system.file("DATES"), "replaced\r\none\r\ntwo\r\n");
    EXPECT_EQ(errorOf([&] { files.appendLineDurably(2, "x"); }), 52);
}

// A durable append that fails leaves the file as it was, a Ctrl-Z tail included, and nothing of
// the line is sent again by the close.
TEST(FileTable, FailedDurableAppendPutsTheFileBack) {
    struct Case {
        const char* what;
        std::string before;
        std::size_t writtenBeforeTheFault;
        ErrorNumber fault;
    } cases[] = {
        {"part of the line written", "old\r\n", 2, ErrorNumber::DiskFull},
        {"nothing written", "old\r\n", 0, ErrorNumber::DeviceIoError},
        {"the Ctrl-Z tail overwritten", "old\r\n\x1a\x1a\x1a tail", 9, ErrorNumber::DeviceIoError},
    };
    for (const Case& c : cases) {
        MemorySystem system;
        system.setFile("DATES", c.before);
        FileTable files(system);
        files.openFile("DATES", "a", 1);
        system.failWriteAfter(c.writtenBeforeTheFault, c.fault);
        RunError error{};
        try {
            files.appendLineDurably(1, "DAILY added");
            ADD_FAILURE() << c.what << ": no error";
        } catch (const RunError& raised) {
            error = raised;
        }
        EXPECT_EQ(error.number, c.fault) << c.what;
        EXPECT_NE(error.detail.find("the file is as it was"), std::string::npos) << c.what << ": " << error.detail;
        EXPECT_EQ(system.file("DATES"), c.before) << c.what;
        files.closeAllFiles();
        EXPECT_EQ(system.file("DATES"), c.before) << c.what << ", after the close";
    }
}

// The last case is an editor's save (a new file renamed over the old one) while the pass ran: the
// pass's result must not go over the editor's.
TEST(FileTable, StagedReplacementCommitsOnlyForItsSourceAndTargetAndTheFileItRead) {
    const std::string edited = "saved by the editor\r\n";
    struct Case {
        const char* source;
        const char* destination;
        bool commits;
        bool editedMeanwhile;
    } cases[] = {
        {"{temp}.{x}", "DATES", true, false},
        {"{TEMP}.{X}", "dates", true, false},
        {"OTHER", "DATES", false, false},
        {"{temp}.{x}", "OTHER", false, false},
        {"{temp}.{x}", "DATES", false, true},
    };
    for (const Case& c : cases) {
        MemorySystem system;
        system.setFile("DATES", "a\r\nb\r\n");
        FileTable files(system);
        files.openFile("DATES", "i", 1);
        files.openStaging("{temp}.{x}", 2, "DATES");
        files.writeLine(2, "b");
        EXPECT_FALSE(files.commitReplacement(c.source, c.destination)) << "still open";
        if (c.editedMeanwhile) system.setFile("DATES", edited);
        files.closeAllFiles();
        const std::string before = *system.file("DATES");
        bool committed = false;
        EXPECT_EQ(errorOf([&] { committed = files.commitReplacement(c.source, c.destination); }),
                  c.editedMeanwhile ? 75 : 0);
        EXPECT_EQ(committed, c.commits) << c.source << " " << c.destination;
        EXPECT_EQ(system.file("DATES"), c.commits ? "b\r\n" : before);
        EXPECT_EQ(system.file("{temp}.{x}"), "b\r\n");
    }
}

TEST(FileTable, AbandonedTableCommitsNothingAndReleasesItsLock) {
    MemorySystem system;
    system.setFile("DATES", "a\r\n");
    {
        FileTable files(system);
        files.holdLock(system.lockFile("DATES", [] {}));
        files.openFile("DATES", "i", 1);
        files.openStaging("{temp}.{x}", 2, "DATES");
        files.writeLine(2, "changed");
        EXPECT_TRUE(system.isLocked("dates"));
    }
    EXPECT_FALSE(system.isLocked("DATES"));
    EXPECT_EQ(system.file("DATES"), "a\r\n");
}

TEST(FileTable, EndProgramClosesAllAndReleases) {
    MemorySystem system;
    FileTable files(system);
    files.holdLock(system.lockFile("F", [] {}));
    files.openFile("F", "o", 1);
    files.writeLine(1, "kept");
    EXPECT_THROW(endProgram(files), ProgramEnd);
    EXPECT_EQ(system.file("F"), "kept\r\n");
    EXPECT_FALSE(system.isLocked("F"));
    EXPECT_EQ(errorOf([&] { files.openFile("F", "i", 1); }), 0);
}

}  // namespace
}  // namespace agendum
