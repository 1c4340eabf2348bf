// The file table's line reading on arbitrary file bytes, against a plain reader written here byte
// by byte from the line rules: every line, every mark, the line count, the end, the LFs that joined
// lines and the bytes behind the end mark must agree, whichever of the reads takes each line (the
// pass over the usual lines among them), and the lines kept must be written in order. Built with a
// small read buffer, so that short inputs cross its ends at every position.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/files/file_table.h"
#include "platform/files/memory_system.h"
#include "platform/run_error.h"

using namespace agendum;

namespace {

// The next line of bytes from at, by the rules one at a time: the file ends at its end or at a
// Ctrl-Z; a CR ends a line and takes an LF directly behind it; an LF not behind a CR is text, and
// so is a CR directly behind such an LF (NULs between them aside); NUL is dropped. Counts the LFs
// taken as text in loneLineFeeds.
std::optional<std::string> referenceLine(std::string_view bytes, std::size_t& at, std::uint64_t& loneLineFeeds) {
    if (at >= bytes.size() || bytes[at] == 26) return std::nullopt;
    std::string line;
    bool afterLoneLineFeed = false;
    while (at < bytes.size()) {
        const char c = bytes[at];
        if (c == 26) break;
        ++at;
        if (c == '\0') continue;
        if (c == '\r' && !afterLoneLineFeed) {
            if (at < bytes.size() && bytes[at] == '\n') ++at;
            break;
        }
        afterLoneLineFeed = c == '\n';
        if (afterLoneLineFeed) ++loneLineFeeds;
        line += c;
    }
    return line;
}

std::vector<std::size_t> referenceMarks(std::string_view line, char mark) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < line.size() && found.size() < LineMarks::capacity; ++i)
        if (line[i] == mark) found.push_back(i);
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte is the mark; the bits of the second pick the read of each line in turn
    // (readLine, readLineInto, the marked readLineInto, readLineView); the rest is the file.
    const char mark = static_cast<char>(data[0]);
    const unsigned reads = data[1];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    MemorySystem system;
    system.setFile("F", std::string(bytes));
    FileTable files(system);
    files.openFile("F", "i", 1);

    files.openFile("O", "o", 2);

    std::size_t at = 0;
    std::uint64_t loneLineFeeds = 0;
    std::string storage;
    LineMarks marks;
    // Every third line is left out of the output, the others written as read.
    const auto kept = [](std::uint64_t number) { return number % 3 != 0; };
    std::string output;
    for (std::uint64_t number = 1;; ++number) {
        const unsigned read = (reads >> (2 * (number % 4))) & 3;
        if (read == 3) {
            // The pass over the usual lines first: each line it gives is the plain reader's next,
            // with at least four marks, and ended by CR LF.
            files.passUsualLines(1, 2, mark, [&](std::string_view line, const LineMarks& lineMarks) {
                const std::size_t lineStart = at;
                const std::optional<std::string> expected = referenceLine(bytes, at, loneLineFeeds);
                fuzzCheck(expected && line == *expected, "each line of the pass is the plain reader's");
                fuzzCheck(bytes.substr(lineStart + line.size(), 2) == "\r\n", "a line of the pass ends in CR LF");
                const std::vector<std::size_t> found = referenceMarks(*expected, mark);
                fuzzCheck(lineMarks.count == LineMarks::capacity && found.size() == LineMarks::capacity &&
                              std::equal(found.begin(), found.end(), lineMarks.positions.begin()),
                          "the pass gives a line's first four marks");
                if (kept(number)) output += *expected + "\r\n";
                return kept(number++);
            });
        }
        const std::optional<std::string> expected = referenceLine(bytes, at, loneLineFeeds);
        fuzzCheck(files.atEndOfFile(1) == !expected, "the end is where the plain reader ends");
        if (!expected) break;
        std::string_view line;
        std::optional<std::vector<std::size_t>> gotMarks;
        switch (read) {
        case 0:
            storage = files.readLine(1);
            line = storage;
            break;
        case 1:
            files.readLineInto(1, storage);
            line = storage;
            break;
        case 2:
            files.readLineInto(1, storage, mark, marks);
            line = storage;
            gotMarks.emplace(marks.positions.begin(), marks.positions.begin() + marks.count);
            break;
        default:
            line = files.readLineView(1, storage, mark, marks);
            gotMarks.emplace(marks.positions.begin(), marks.positions.begin() + marks.count);
            break;
        }
        fuzzCheck(line == *expected, "each line is the plain reader's");
        if (gotMarks) fuzzCheck(*gotMarks == referenceMarks(*expected, mark), "the marks are the line's first marks");
        fuzzCheck(files.describeLastLine(1) == "F line " + std::to_string(number), "the lines are counted");
        if (kept(number)) {
            files.writeLine(2, line);
            output += *expected + "\r\n";
        }
    }
    bool refused = false;
    try {
        files.readLine(1);
    } catch (const RunError& error) {
        refused = error.number == ErrorNumber::InputPastEndOfFile;
    }
    fuzzCheck(refused, "a read past the end is error 62");
    fuzzCheck(files.atEndOfFile(1), "the end stays the end");
    fuzzCheck(files.loneLineFeedsRead(1) == loneLineFeeds, "the LFs that joined lines are counted");
    // What follows the Ctrl-Z that ended the file, unless it is Ctrl-Z bytes only.
    std::string_view rest = bytes.substr(at);
    if (rest.find_first_not_of('\x1a') == std::string_view::npos) rest = {};
    fuzzCheck(files.textAfterEndMark(1) == rest, "the bytes after the end mark are kept whole");
    fuzzCheck(files.atEndOfFile(1), "and the end stays the end");
    files.closeAllFiles();
    fuzzCheck(system.file("O") == output, "the lines kept are written in order");
    return 0;
}
