#include "platform/files/file_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/files/memory_system.h"
#include "platform/run_error.h"
#include "tests/support/test_support.h"

namespace agendum {
namespace {

// A repeatable stream of numbers below a bound, for generated file contents.
std::function<std::uint32_t(std::uint32_t)> seededRandom(std::uint32_t seed) {
    return [seed](std::uint32_t below) mutable {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
}

std::vector<std::string> allLines(FileTable& files, double number) {
    std::vector<std::string> lines;
    while (!files.atEndOfFile(number)) lines.push_back(files.readLine(number));
    return lines;
}

// The marks a read gave, and the first four a search of the line finds.
std::vector<std::size_t> marksGiven(const LineMarks& marks) {
    return std::vector<std::size_t>(marks.positions.begin(), marks.positions.begin() + marks.count);
}
std::vector<std::size_t> marksSearched(std::string_view line, char mark) {
    std::vector<std::size_t> found;
    for (std::size_t at = line.find(mark); at != std::string_view::npos && found.size() < 4; at = line.find(mark, at + 1))
        found.push_back(at);
    return found;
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
    const std::string longLine(2 * FileTable::readBufferSize + 1000, 'x');
    const std::string acrossBuffer = std::string(FileTable::readBufferSize - 1, 'y');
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

// Every line of bytes, read once by readLine and once by readLineView; the marks of each view
// must be what a search of its line gives.
void expectBothReadersGive(const std::string& bytes, const std::vector<std::string>& lines, const std::string& what) {
    const char mark = static_cast<char>(240);
    MemorySystem system;
    system.setFile("F", bytes);
    FileTable plain(system);
    FileTable viewed(system);
    plain.openFile("F", "i", 1);
    viewed.openFile("F", "i", 1);
    EXPECT_EQ(allLines(plain, 1), lines) << what << " (readLine)";
    std::vector<std::string> views;
    std::string storage;
    LineMarks marks;
    while (!viewed.atEndOfFile(1) && views.size() <= lines.size()) {
        const std::string_view line = viewed.readLineView(1, storage, mark, marks);
        EXPECT_EQ(marksGiven(marks), marksSearched(line, mark)) << what << " line " << views.size();
        views.emplace_back(line);
    }
    EXPECT_EQ(views, lines) << what << " (readLineView)";
}

// The usual line is taken from the read buffer by a scan of 64-byte windows; at every edge of
// the buffer and of the windows it must give what the plain byte-by-byte copy gives.
TEST(FileTable, FastPathEdges) {
    const std::size_t buffer = FileTable::readBufferSize;
    ASSERT_GE(buffer, 16u);
    const std::string clean = "clean\xF0\r\n";  // an earlier line that the scan takes whole
    const std::string mark = "\xF0";
    struct Case {
        std::string what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    std::vector<Case> cases;
    // A CR as the last byte of the first read: its LF, or the next line's first byte, in the next.
    const std::string toSplit(buffer - 1 - clean.size(), 'y');
    cases.push_back({"CR LF split by the buffer's end", clean + toSplit + "\r\nz\r\n", {"clean" + mark, toSplit, "z"}});
    cases.push_back({"CR split from the next line", clean + toSplit + "\rz\r\n", {"clean" + mark, toSplit, "z"}});
    cases.push_back(
        {"CR LF one byte earlier", clean + toSplit.substr(1) + "\r\nz\r\n", {"clean" + mark, toSplit.substr(1), "z"}});
    const std::string ctrlZ = "\x1a";
    const std::string notStops = "\x19\x1b";  // 25 passes the quick test for a stop and is none; 27 fails it
    for (const std::size_t at : {8u, 9u, 62u, 63u, 64u, 65u, 66u, 127u, 128u, 129u, 150u}) {
        const std::string where = " at " + std::to_string(at);
        const std::string front = std::string(at / 2, 'a') + mark + std::string(at - at / 2 - 1, 'a');
        // A Ctrl-Z well inside a line ends the file there, in any window and either side of a window's end.
        cases.push_back({"Ctrl-Z" + where, clean + front + ctrlZ + "tail\r\nnext\r\n", {"clean" + mark, front}});
        // A line whose CR is the last byte of a window or the first of the next.
        cases.push_back({"CR" + where, clean + front + "\r\nnext\r\n", {"clean" + mark, front, "next"}});
        cases.push_back(
            {"codes 25 and 27" + where, clean + front + notStops + "b\r\n", {"clean" + mark, front + notStops + "b"}});
    }
    for (const Case& c : cases) expectBothReadersGive(c.bytes, c.lines, c.what);
}

// The reader that also marks a byte takes its own path through the buffer; every line and mark
// must be what the plain line reading and a search of its result give, at buffer ends as well.
TEST(FileTable, MarkedLinesAgreeWithPlainLines) {
    const char mark = static_cast<char>(240);
    std::string bytes;
    const auto next = seededRandom(7u);
    const char pieces[] = {'a', 'b', mark, mark, '\n', '\0', '\r', '\t', 'z'};
    const auto randomLine = [&] {
        std::string line;
        const std::uint32_t length = next(5) == 0 ? next(400) : next(60);
        for (std::uint32_t i = 0; i < length; ++i) line += next(4) == 0 ? pieces[next(sizeof pieces)] : 'm';
        return line + (next(8) == 0 ? "\r" : "\r\n");
    };
    // A CR as the last byte of the first read, with its LF in the next: random lines up to a
    // clean line that ends there, the line before it ended whatever the random ones left open.
    const std::size_t splitAt = FileTable::readBufferSize - 1;
    ASSERT_GE(splitAt, 16u);
    for (std::string line = randomLine(); bytes.size() + line.size() + 16 <= splitAt; line = randomLine())
        bytes += line;
    bytes += "x\r\nclean\r\n";
    bytes += std::string(splitAt - bytes.size(), 'c') + "\r\n";
    ASSERT_EQ(bytes.substr(splitAt - 1, 3), "c\r\n");
    while (bytes.size() < std::max<std::size_t>(3 * FileTable::readBufferSize, 800000)) bytes += randomLine();
    // And a long line after.
    bytes += std::string(2 * FileTable::readBufferSize + 1000, 'q') + mark + "\r\n" + mark + "\x1a" + "after the end";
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
        ASSERT_EQ(marksGiven(marks), marksSearched(expected, mark)) << "line " << lines;
        ++lines;
    }
    EXPECT_TRUE(marked.atEndOfFile(1));
    EXPECT_GT(lines, 5000);
}

// At the end of a file, what lies behind the Ctrl-Z that ended it, wherever the read buffer's ends
// fall; a DOS end mark (Ctrl-Z bytes only) is nothing. And the LFs that joined lines.
TEST(FileTable, TextAfterEndMarkAndLoneLineFeeds) {
    const std::string before(FileTable::readBufferSize - 1, 'a');  // the mark at the first read's end
    const std::string after(2 * FileTable::readBufferSize + 7, 'b');
    struct Case {
        std::string bytes;
        std::string rest;
        std::uint64_t loneLineFeeds;
    } cases[] = {
        {"", "", 0},
        {"a\r\n", "", 0},
        {"a\r\n\x1a", "", 0},
        {"a\r\n\x1a\x1a\x1a", "", 0},
        {"a\r\n\x1a\x1a\r\nb", "\x1a\x1a\r\nb", 0},
        {"a\x1a\x1a!", "\x1a\x1a!", 0},
        {before + "\x1a" + after, "\x1a" + after, 0},
        {before + "\r\n\x1a\x1a", "", 0},
        {"a\nb\nc\n\r\n", "", 4},  // the CR behind an LF is text, and so the LF after it
        {"a\n\rb\r\nc\n", "", 2},
    };
    for (const Case& c : cases) {
        MemorySystem system;
        system.setFile("F", c.bytes);
        FileTable files(system);
        files.openFile("F", "i", 1);
        std::string storage;
        LineMarks marks;
        while (!files.atEndOfFile(1)) files.readLineView(1, storage, '\xF0', marks);
        const std::string what = testing::PrintToString(c.bytes.substr(0, 12));
        EXPECT_EQ(files.textAfterEndMark(1), c.rest) << what;
        EXPECT_EQ(files.loneLineFeedsRead(1), c.loneLineFeeds) << what;
        EXPECT_TRUE(files.atEndOfFile(1)) << what;
        EXPECT_EQ(errorOf([&] { files.readLine(1); }), 62) << what;
    }
}

// Lines written as they were read are taken from the read buffer in runs: whatever the lines'
// ends, the lines left out, other writes between and the buffer's refills, the file gets each line
// and CR LF in order.
TEST(FileTable, LinesWrittenAsReadKeepTheirBytesAndOrder) {
    const char mark = static_cast<char>(240);
    std::string bytes;
    const auto next = seededRandom(11u);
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

// A pass over the usual lines, with the usual reads and writes for the lines it leaves, must see
// and write what the usual reads and writes alone do: every line with its marks, the lines kept
// in order, the line count; after a throw from the line handler too, and when the write buffer
// fills.
TEST(FileTable, PassedLinesAreWhatTheUsualReadsGive) {
    const char mark = static_cast<char>(240);
    const auto next = seededRandom(5u);
    std::string bytes;
    const auto addLine = [&](std::uint32_t length) {
        const char pieces[] = {'\t', '\n', '\0', '\r', '\x19', '\x1b'};
        // Lines with many marks, and long and short ones with fewer than four.
        const std::uint32_t markEvery = std::array<std::uint32_t, 4>{3, 5, 40, 400}[next(4)];
        for (std::uint32_t i = 0; i < length; ++i)
            bytes += next(markEvery) == 0 ? mark : next(80) == 0 ? pieces[next(sizeof pieces)] : 'a';
        bytes += next(30) == 0 ? "\r" : "\r\n";
    };
    while (bytes.size() < 3 * FileTable::bufferSize) addLine(next(12) == 0 ? next(400) : 20 + next(50));
    bytes += "\x1a" "after";
    // The same lines kept, each in a run longer than the write buffer's room.
    std::string allKept;
    while (allKept.size() < 2 * FileTable::bufferSize + 100) allKept += "0123456789\xF0\xF0\xF0\xF0\r\n";
    const auto keep = [](std::string_view line, bool all) { return all || line.size() % 3 != 0; };
    for (const bool all : {false, true}) {
        const std::string& file = all ? allKept : bytes;
        const std::size_t throwAt = all ? 0 : 2000;
        MemorySystem system;
        system.setFile("F", file);
        using Seen = std::vector<std::pair<std::string, std::vector<std::size_t>>>;
        const auto record = [](Seen& seen, std::string_view line, const LineMarks& marks) {
            seen.emplace_back(line, marksGiven(marks));
        };
        Seen expected, passed;
        std::string storage;
        LineMarks marks;
        FileTable usual(system);
        usual.openFile("F", "i", 1);
        usual.openFile("A", "o", 2);
        while (!usual.atEndOfFile(1)) {
            const std::string_view line = usual.readLineView(1, storage, mark, marks);
            record(expected, line, marks);
            if (keep(line, all)) usual.writeLine(2, line);
        }
        const std::string lastLine = usual.describeLastLine(1);
        usual.closeAllFiles();
        FileTable files(system);
        files.openFile("F", "i", 1);
        files.openFile("B", "o", 2);
        std::size_t inPass = 0;
        std::string thrownOn;
        while (!files.atEndOfFile(1)) {
            try {
                files.passUsualLines(1, 2, mark, [&](std::string_view line, const LineMarks& lineMarks) {
                    record(passed, line, lineMarks);
                    ++inPass;
                    if (passed.size() == throwAt) {
                        thrownOn = line;
                        throw std::runtime_error("handler");
                    }
                    return keep(line, all);
                });
            } catch (const std::runtime_error&) {
                // The line thrown on counts as read, and is not written.
                ASSERT_EQ(files.describeLastLine(1), "F line " + std::to_string(throwAt));
                if (keep(thrownOn, all)) files.writeLine(2, thrownOn);
                continue;
            }
            if (files.atEndOfFile(1)) break;
            const std::string_view line = files.readLineView(1, storage, mark, marks);
            record(passed, line, marks);
            if (keep(line, all)) files.writeLine(2, line);
        }
        EXPECT_EQ(files.describeLastLine(1), lastLine);
        files.closeAllFiles();
        ASSERT_EQ(passed.size(), expected.size()) << all;
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(passed[i], expected[i]) << all << " line " << i;
        EXPECT_TRUE(system.file("A") == system.file("B")) << all;
        // Many lines went through the pass, so the comparison is of its work (fewer of the random
        // ones with a read buffer of a few bytes, where many lines cross its end).
        EXPECT_GT(inPass, expected.size() / (all ? 2 : 8)) << all << " " << inPass << " of " << expected.size();
    }
}

// A pass takes no line past the write buffer's room, wherever the room ends within a line, and
// the lines after it read and write as usual.
TEST(FileTable, PassStopsWhereTheWriteBufferIsFull) {
    const char mark = static_cast<char>(240);
    const std::string line = "0123456789\xF0\xF0\xF0\xF0";
    const std::size_t lineBytes = line.size() + 2;
    std::string file;
    while (file.size() < FileTable::bufferSize + 100) file += line + "\r\n";
    // Each of lineBytes paddings puts the room's end at another byte of a line.
    for (std::size_t pad = 0; pad < lineBytes + 2; ++pad) {
        MemorySystem system;
        system.setFile("F", file);
        FileTable files(system);
        files.openFile("F", "i", 1);
        files.openFile("B", "o", 2);
        const std::string padding(pad, 'p');
        files.writeLine(2, padding);
        ASSERT_FALSE(files.atEndOfFile(1));
        std::size_t taken = 0;
        const auto keepAll = [&](std::string_view, const LineMarks&) {
            ++taken;
            return true;
        };
        files.passUsualLines(1, 2, mark, keepAll);
        const std::size_t room = FileTable::bufferSize - padding.size() - 2;
        EXPECT_EQ(taken, std::min(room, FileTable::readBufferSize) / lineBytes) << pad;
        std::string storage;
        LineMarks marks;
        while (!files.atEndOfFile(1)) {
            files.passUsualLines(1, 2, mark, keepAll);
            if (files.atEndOfFile(1)) break;
            files.writeLine(2, files.readLineView(1, storage, mark, marks));
        }
        files.closeAllFiles();
        EXPECT_TRUE(system.file("B") == padding + "\r\n" + file) << pad;
    }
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
    const std::string last128 = "x\x1a" + std::string(127, 'b');  // the first of the last 128 bytes
    const std::string last129 = "x\x1a" + std::string(128, 'b');  // the one before them
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {"", "new\r\n"},
        {"old\r\n", "old\r\nnew\r\n"},
        {"123456789\x1a", "123456789new\r\n"},  // the first new character at offset 9
        {"old\r\n\x1a"
         "junk",
         "old\r\nnew\r\n"},
        {"x\x1a"
         "y\x1a",
         "xnew\r\n"},  // the first Ctrl-Z
        {early, early + "new\r\n"},
        {last128, "xnew\r\n"},
        {last129, last129 + "new\r\n"},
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

// Behind a Ctrl-Z that holds more than Ctrl-Z bytes after it lie lines that are not read: a durable
// append goes in front of that mark, so that its line is read, and what follows stays as it was,
// near the end or far from it. Ctrl-Z bytes alone are a DOS end mark, written over as before.
TEST(FileTable, DurableAppendGoesInFrontOfAMidFileEndMark) {
    const std::string farTail = "\x1a" + std::string(300, 'b') + "\r\n\x1a";
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {"a\r\n\x1a"
         "b\r\n",
         "a\r\none\r\ntwo\r\n\x1a"
         "b\r\n"},
        {"a\r\n" + farTail, "a\r\none\r\ntwo\r\n" + farTail},
        {"a\x1a\x1a!", "aone\r\ntwo\r\n\x1a\x1a!"},
        {"a\r\n\x1a\x1a", "a\r\none\r\ntwo\r\n"},
        {"a\r\n", "a\r\none\r\ntwo\r\n"},
    };
    for (const Case& c : cases) {
        MemorySystem system;
        system.setFile("DATES", c.before);
        FileTable files(system);
        files.openFile("DATES", "a", 1);
        files.appendLineDurably(1, "one");
        files.appendLineDurably(1, "two");
        files.closeAllFiles();
        EXPECT_EQ(system.file("DATES"), c.after) << testing::PrintToString(c.before.substr(0, 12));
    }
}

// A durable append that fails leaves the file as it was, and nothing of the line is sent again by
// the close.
TEST(FileTable, FailedDurableAppendPutsTheFileBack) {
    struct Case {
        const char* what;
        std::string before;
        std::size_t writtenBeforeTheFault;
        ErrorNumber fault;
    } cases[] = {
        {"part of the line written", "old\r\n", 2, ErrorNumber::DiskFull},
        {"nothing written", "old\r\n", 0, ErrorNumber::DeviceIoError},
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

// An add over a Ctrl-Z tail never writes over the mark in the file itself: the file is replaced
// whole by its bytes before the mark and the line (and what follows the mark, where that is more
// than Ctrl-Z bytes), so writes to the file that fail (and a put-back that would fail as well)
// cannot leave part of the line in it.
TEST(FileTable, DurableAppendOverACtrlZTailReplacesTheFile) {
    for (const std::string tail : {"\x1a\x1a\x1a", "\x1a\x1a\x1a tail"}) {
        MemorySystem system;
        system.setFile("DATES", "old\r\n" + tail);
        FileTable files(system);
        files.openFile("DATES", "a", 1);
        system.failWriteAfter(2, ErrorNumber::DeviceIoError);
        EXPECT_EQ(errorOf([&] { files.appendLineDurably(1, "DAILY added"); }), 0);
        files.closeAllFiles();
        EXPECT_EQ(system.file("DATES"), "old\r\nDAILY added\r\n" + (tail.size() > 3 ? tail : "")) << tail.size();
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
