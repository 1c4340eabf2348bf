#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_scan.h"
#include "platform/files/system_services.h"
#include "platform/run_error.h"

namespace agendum {

// Where the first bytes equal to a chosen one stand in a line, found while the line is read.
struct LineMarks {
    static constexpr int capacity = 4;
    std::array<std::size_t, capacity> positions;  // offsets in the line, in order; count of them are set
    int count = 0;  // at most capacity; fewer when the line holds fewer
};

// A line as readLineView gives it: a view into the file's read buffer, or into the caller's
// storage. It is valid only until the next call on that file (atEndOfFile too: it may refill the
// buffer), the close of all files, or the next read into that storage; copy what must outlive it.
using LineView = std::string_view;

// Numbered text files 1 to 255 in modes "i", "o" and "a", with CR LF lines, Ctrl-Z ends and
// buffered writes, on top of SystemServices. Every misuse is a RunError (52, 53, 54, 55, 62, ...).
class FileTable {
public:
    // The bytes read from a file at once, and written at once: larger blocks cost fewer system
    // calls on a long file.
    static constexpr std::size_t bufferSize = 256 * 1024;
    // The bytes read at once: bufferSize, unless the build sets AGENDUM_READ_BUFFER_BYTES (the
    // Debug and fuzz builds read a few bytes at a time, so that short inputs cross buffer ends).
#ifdef AGENDUM_READ_BUFFER_BYTES
    static constexpr std::size_t readBufferSize = AGENDUM_READ_BUFFER_BYTES;
#else
    static constexpr std::size_t readBufferSize = bufferSize;
#endif
    static_assert(readBufferSize >= 1);

    explicit FileTable(SystemServices& system);
    // Closes every file without committing a staged replacement, and releases the held lock.
    ~FileTable();
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    void openFile(std::string_view name, std::string_view mode, double number);
    [[gnu::always_inline]] bool atEndOfFile(double number) {
        // Mostly the file that gave the last line, with the next byte in its buffer already.
        if (fast_ && number == fastNumber_ && fast_->readPosition < fast_->readEnd)
            return fast_->readBuffer[fast_->readPosition] == endOfTextCode;
        return atEndOfFileOf(number);
    }
    std::string readLine(double number);
    // readLine into line, reusing its storage. A line longer than the memory the program may have
    // is 7, "Out of memory".
    void readLineInto(double number, std::string& line);
    // The same, and the offsets in line of the first bytes equal to mark, from the same scan.
    void readLineInto(double number, std::string& line, char mark, LineMarks& marks);
    // The next line, with the marks of readLineInto: into the read buffer for a line that lies
    // whole in it, else into storage. Mind its lifetime (LineView).
    [[gnu::always_inline]] LineView readLineView(double number, std::string& storage, char mark, LineMarks& marks) {
        if (std::string_view line; fast_ && number == fastNumber_ && readUsualLine(*fast_, line, mark, marks))
            return line;
        return readLineViewOf(number, storage, mark, marks);
    }
    // "dates.txt line 3": the file of number (open for input) and the number of the line that
    // readLine gave last, for the words that say where a fault was found.
    std::string describeLastLine(double number);
    // Once file number is at its end: the bytes from the Ctrl-Z that ended it to its physical
    // end; none when only Ctrl-Z bytes follow (a DOS end mark), when no Ctrl-Z ended it, or when
    // the number is not open for input.
    std::string textAfterEndMark(double number);
    // How many LFs not behind a CR the lines read so far held: each joined two lines into one.
    std::uint64_t loneLineFeedsRead(double number);
    void writeText(double number, std::string_view text);
    [[gnu::always_inline]] void writeLine(double number, std::string_view text) {
        // The usual retained line: the one that follows the run in the read buffer, with its CR LF.
        const std::size_t size = text.size() + 2;
        if (text.data() == run_.end && number == run_.number && size <= run_.room &&
            (run_.end[size - 2] == '\r') & (run_.end[size - 1] == '\n')) {
            run_.end += size;
            run_.room -= size;
            return;
        }
        writeLineOf(number, text);
    }
    // Hands each(line, marks) the lines of input file from, one after the other from its read
    // position, that readLineView would give as views into the read buffer with at least four
    // marks and a CR LF behind them; marks holds the first four. A line for which each returns
    // true is then written to file to as writeLine writes it, straight from the read buffer; one
    // on which each throws counts as read and is not written. It returns before the first line
    // that is not such a line, at the end of what was read and when the write buffer has no room
    // for the next line, with that line not taken: the caller reads it the usual way. It reads and
    // writes nothing itself, so nothing but each can fail in it; each must not call the table.
    template <class Each>
    void passUsualLines(double from, double to, char mark, Each&& each);
    void closeAllFiles();

    // Appends text and CR LF to the file that file number (open for appending) names now, made
    // durable at once; the caller holds that file's lock. Another program may have replaced the
    // file since it was opened, so the file is opened again by its name.
    void appendLineDurably(double number, std::string_view text);

    // Opens name for output as file number, no more readable than target, and
    // stages a replacement of target that receives every byte written to it. After closeAllFiles
    // the replacement waits for commitReplacement; a later staging or the destructor drops it.
    void openStaging(std::string_view name, double number, std::string_view target);
    // Commits the staged replacement when it was staged under these names (without regard to
    // case); false, with nothing changed, when there is none such.
    bool commitReplacement(std::string_view source, std::string_view destination);
    void discardReplacement();

    void holdLock(std::unique_ptr<FileLock> lock);
    // Lets the held lock go; what it holds open stays open until the table ends, so that the
    // freeing of a replaced file's blocks is not on the way to the next question.
    void releaseLock();

private:
    enum class Mode { Input, Output, Append };
    static constexpr char endOfTextCode = 26;  // Ctrl-Z: a text file ends at the first one
    // The bytes of the marks' and line stops' bitmaps of a read buffer: one bit a byte.
    static constexpr std::size_t bitsPerWord = 64;
    // A line shorter than this has its marks in the bits that one read of a bitmap gives.
    static constexpr std::size_t shortLine = 57;
    // The words of each bitmap: one bit a byte of the read buffer, and one word after them.
    static constexpr std::size_t bitmapWords = (readBufferSize + bitsPerWord - 1) / bitsPerWord + 1;

    // The reading side of a file open for input.
    struct ReadState {
        std::unique_ptr<char[]> readBuffer;
        std::size_t readPosition = 0;
        std::size_t readEnd = 0;
        std::uint64_t linesRead = 0;
        // One bit a byte of the read buffer, 64 to a word, for the words from bitsFrom to bitsTo:
        // lowBits for the bytes up to Ctrl-Z (a superset of the line stops: CR, LF, NUL and
        // Ctrl-Z), markBits for those equal to bitsMark. Made for all that was read at once, at
        // the first usual line read from it, so that a line's end and marks are a few bit steps.
        // Both in one allocation, markBits bitmapWords behind lowBits.
        std::unique_ptr<std::uint64_t[]> bitmaps;
        std::uint64_t* lowBits = nullptr;
        std::uint64_t* markBits = nullptr;
        std::size_t bitsFrom = 0;
        std::size_t bitsTo = 0;
        std::size_t bitsEnd = 0;  // bitsTo's first byte; 0 when there are none
        char bitsMark = 0;
    };
    struct OpenFile;
    struct Replacement;

    void openWith(std::string_view name, std::string_view mode, double number, const FileReaders& readers);
    int fileNumberOf(double number) const;
    OpenFile& openNumber(double number);
    OpenFile& writableNumber(double number);
    bool fillBuffer(OpenFile& file);
    OpenFile& inputNumber(double number);
    bool atEndOfFileOf(double number);
    std::string_view readLineViewOf(double number, std::string& storage, char mark, LineMarks& marks);
    // The line at the read position when it lies whole in the buffer and ends in a CR whose next
    // byte is there too, with its marks, as a view into the buffer; false (nothing taken) for
    // any other line, which readLineOf reads.
    [[gnu::always_inline]] bool readUsualLine(ReadState& file, std::string_view& line, char mark, LineMarks& marks) {
        const char* const buffer = file.readBuffer.get();
        const std::size_t start = file.readPosition;
        const std::size_t end = file.readEnd;
        if (start >= end || buffer[start] == endOfTextCode) return false;
        // Positions in the buffer only grow until it is read into again, which empties the bitmaps.
        if (start >= file.bitsEnd || mark != file.bitsMark) markBuffer(file, mark);
        const auto bitsAtStart = [start](const std::uint64_t* bitmap) { return bitsAt(bitmap, start); };
        // The first low byte from start on; the bytes past the end of what was read are low too,
        // and zeros: no CR.
        const std::uint64_t low = bitsAtStart(file.lowBits);
        std::size_t stop = low != 0 ? start + static_cast<std::size_t>(std::countr_zero(low)) : firstLow(file, start);
        // A byte below 27 other than CR: a tab, or a stop that the usual line lacks.
        if (buffer[stop] != '\r') stop = crStop(buffer, stop, end);
        if (stop + 1 >= end) return false;
        if (stop - start < shortLine) {
            // The usual short line: its first four marks in a few steps, without a loop. The
            // position found in no bits is never read: the count stops before it.
            std::uint64_t bits = bitsAtStart(file.markBits) & ((std::uint64_t{1} << (stop - start)) - 1);
            const std::uint64_t any = bits;
            for (int i = 0; i < LineMarks::capacity - 1; ++i) {
                marks.positions[i] = static_cast<std::size_t>(__builtin_ctzll(bits | std::uint64_t{1} << 63));
                bits &= bits - 1;
            }
            marks.positions[LineMarks::capacity - 1] = static_cast<std::size_t>(__builtin_ctzll(bits | std::uint64_t{1} << 63));
            marks.count = bits != 0 ? LineMarks::capacity : countMarks(any);
        } else {
            markLongLine(file, start, stop, marks);
        }
        ++file.linesRead;
        line = std::string_view(buffer + start, stop - start);
        file.readPosition = stop + (buffer[stop + 1] == '\n' ? 2 : 1);
        return true;
    }
    // At least the 57 bits of a bitmap from byte at on, read from its bytes; the bits past those
    // are zeros (its words up to the one after at's are made).
    [[gnu::always_inline]] static std::uint64_t bitsAt(const std::uint64_t* bitmap, std::size_t at) {
        if constexpr (std::endian::native == std::endian::little) {
            std::uint64_t bits;
            std::memcpy(&bits, reinterpret_cast<const char*>(bitmap) + at / 8, 8);
            return bits >> (at % 8);
        } else {
            const std::size_t word = at / bitsPerWord;
            const unsigned shift = at % bitsPerWord;
            return bitmap[word] >> shift | (bitmap[word + 1] << 1) << (bitsPerWord - 1 - shift);
        }
    }
    // The bitmaps of a pass, read at a byte's address rather than its offset, so that the loop
    // keeps no buffer start: a byte's word is found from its address over 8 when the buffer's
    // start is a multiple of 8 (beginPass sees to it), the bitmap's start taken back by the
    // buffer's over 8.
    class PassBits {
    public:
        PassBits(const std::uint64_t* lowBits, const char* buffer)
            : base_(reinterpret_cast<std::uintptr_t>(lowBits) - (reinterpret_cast<std::uintptr_t>(buffer) >> 3)),
              lowBits_(lowBits),
              buffer_(buffer) {}
        [[gnu::always_inline]] std::uint64_t lowAt(const char* byte) const { return at(byte, 0); }
        [[gnu::always_inline]] std::uint64_t markedAt(const char* byte) const { return at(byte, bitmapWords * 8); }

    private:
        [[gnu::always_inline]] std::uint64_t at(const char* byte, std::size_t bitmap) const {
            if constexpr (std::endian::native == std::endian::little) {
                const auto address = reinterpret_cast<std::uintptr_t>(byte);
                std::uint64_t bits;
                std::memcpy(&bits, reinterpret_cast<const char*>(base_ + (address >> 3) + bitmap), 8);
                return bits >> (address % 8);
            } else {
                return bitsAt(lowBits_ + bitmap / 8, static_cast<std::size_t>(byte - buffer_));
            }
        }
        std::uintptr_t base_;
        const std::uint64_t* lowBits_;
        const char* buffer_;
    };
    // Where a passUsualLines stands: its input and its place there, and where the output's write
    // buffer goes on.
    struct Pass {
        ReadState* file = nullptr;
        OpenFile* target = nullptr;
        const char* buffer = nullptr;
        std::size_t position = 0;
        char* out = nullptr;
        // Where the write buffer's room ends, as an offset in the read buffer: lowBits holds
        // three low bits planted up to it, and the two words that hold them were these.
        std::size_t limit = 0;
        std::size_t plantedWord = 0;
        std::array<std::uint64_t, 2> plantedOver{};
    };
    // Makes the pass ready (the bitmaps, the write buffer); false when there is none to make.
    bool beginPass(double from, double to, char mark, Pass& pass);
    // Copies the kept lines from begin to end to the output.
    static void copyRun(Pass& pass, const char* begin, const char* end);
    // Copies the run of lines kept last (runBegin to runEnd) to the output, puts both files
    // where the pass ended and takes the planted bits back.
    void endPass(Pass& pass, std::size_t position, std::uint64_t lines, const char* runBegin, const char* runEnd);
    // The bitmaps of file's read buffer from its read position to the end of what was read.
    void markBuffer(ReadState& file, char mark);
    // How many of the marks, at most LineMarks::capacity.
    static int countMarks(std::uint64_t bits);
    // The first low byte at or after start, for a line longer than a word.
    static std::size_t firstLow(const ReadState& file, std::size_t start);
    // The marks of a line longer than a word.
    static void markLongLine(const ReadState& file, std::size_t start, std::size_t stop, LineMarks& marks);
    // The first line stop at or after from when it is a CR before end, else end.
    static std::size_t crStop(const char* buffer, std::size_t from, std::size_t end);
    // The input file of number is the one the inline reads look at first.
    void useFast(ReadState& file, double number);
    void readLineOf(OpenFile& file, std::string& line);
    void reserveForLongLine(OpenFile& file, std::string& line);
    void copyLine(OpenFile& file, std::string& line);
    // 7 for the line last begun, its bytes given back first.
    [[noreturn]] void lineTooLong(double number, std::string& line);
    void flush(OpenFile& file);
    // Bytes to the file (and its mirror), after the truncation a first write owes.
    void sendBytes(OpenFile& file, std::string_view bytes);
    // Into the write buffer, or past it for bytes that would fill it alone.
    void bufferBytes(OpenFile& file, std::string_view bytes);
    void closeOne(OpenFile& file);
    // appendLineDurably where a Ctrl-Z near the end is overwritten: the file's bytes up to start,
    // line and after in a staged replacement.
    void appendOverEndMark(int n, const std::string& name, std::uint64_t start, const std::string& overwritten,
                           const std::string& line, const std::string& after = {});
    // Copies the run of lines into its file's write buffer; nothing to do without one.
    void flushRun();

    // Lines that writeLine took straight from the read buffer of lastInput_, each with the CR LF
    // behind it there, one after the other: copied to target's write buffer in one piece when a
    // line does not follow, before any other write or close and before that buffer is read into
    // again. There is always room for them in the write buffer, so copying sends nothing.
    struct Run {
        OpenFile* target = nullptr;
        double number = -1;  // target's number as writeLine was given it
        const char* begin = nullptr;
        const char* end = nullptr;
        // What the run may still grow by: the least of what the write buffer has free behind what
        // it holds and the run, and of what the read buffer holds behind the run.
        std::size_t room = 0;
    };
    // writeLine for a line that does not make the run longer.
    void writeLineOf(double number, std::string_view text);

    SystemServices& system_;
    std::array<std::unique_ptr<OpenFile>, 256> files_;
    std::unique_ptr<Replacement> replacement_;
    std::unique_ptr<FileLock> lock_;
    Run run_;
    // The input file that gave the last line or end test and its number (a whole one), while it
    // is open: the inline reads take it without a look-up, and writeLine's runs are of its lines.
    ReadState* fast_ = nullptr;
    double fastNumber_ = -1;
    std::vector<std::unique_ptr<FileLock>> releasedLocks_;
};

template <class Each>
void FileTable::passUsualLines(double from, double to, char mark, Each&& each) {
    Pass pass;
    if (!beginPass(from, to, mark, pass)) return;
    constexpr std::uint16_t crLf = std::endian::native == std::endian::little ? 0x0a0d : 0x0d0a;
    const char* const buffer = pass.buffer;
    const PassBits bits(pass.file->lowBits, buffer);
    const char* start = buffer + pass.position;
    std::uint64_t lines = 0;
    // The kept lines not yet copied: from runFrom to start, with their CR LFs. No line reaches
    // past the write buffer's room: the bits that beginPass planted end it there.
    const char* runFrom = start;
    const char* lineStart = start;
    try {
        for (;;) {
            // Bit i of low is set when byte start + i is at most Ctrl-Z (a line stop, or a tab and
            // the like), bit i of marked when it is a mark.
            const std::uint64_t low = bits.lowAt(start);
            const std::uint64_t marked = bits.markedAt(start);
            const char* stop;
            std::array<std::size_t, LineMarks::capacity> at;
            if (low != 0) {
                // The usual line: its first low byte, and its marks as the lowest bits of those
                // before it, each of the next without the one before.
                const auto lowest = wordScan::lowestBit;
                const std::size_t length = lowest(low);
                stop = start + length;
                const std::uint64_t second = marked & (marked - 1);
                const std::uint64_t third = second & (second - 1);
                const std::uint64_t fourth = third & (third - 1);
                if (fourth == 0) break;
                const std::size_t last = lowest(fourth);
                if (last >= length) break;
                at = {lowest(marked), lowest(second), lowest(third), last};
            } else {
                LineMarks longMarks;
                const auto offset = static_cast<std::size_t>(start - buffer);
                const std::size_t stopOffset = firstLow(*pass.file, offset);
                markLongLine(*pass.file, offset, stopOffset, longMarks);
                if (longMarks.count != LineMarks::capacity) break;
                stop = buffer + stopOffset;
                at = longMarks.positions;
            }
            // The bytes behind what was read are zeros, and low: the one behind a CR there is no LF.
            std::uint16_t ending;
            std::memcpy(&ending, stop, 2);
            if (ending != crLf) break;
            const char* const next = stop + 2;
            lineStart = start;
            start = next;
            ++lines;
            LineMarks marks;
            marks.positions = at;
            marks.count = LineMarks::capacity;
            if (!each(LineView(lineStart, static_cast<std::size_t>(stop - lineStart)), marks)) {
                copyRun(pass, runFrom, lineStart);
                runFrom = next;
            }
        }
    } catch (...) {
        // The line thrown on was read, and is not written.
        endPass(pass, static_cast<std::size_t>(start - buffer), lines, runFrom, lineStart);
        throw;
    }
    endPass(pass, static_cast<std::size_t>(start - buffer), lines, runFrom, start);
}

// Closes all files, drops what is staged and held, and ends the program normally (ProgramEnd).
[[noreturn]] void endProgram(FileTable& files);

}  // namespace agendum
