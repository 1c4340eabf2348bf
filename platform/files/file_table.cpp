#include "platform/files/file_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "platform/byte_scan.h"
#include "platform/files/dos_names.h"
#include "platform/run_error.h"
#include "platform/text.h"

namespace agendum {

namespace {

constexpr char carriageReturn = 13;
constexpr char lineFeed = 10;
constexpr char endOfText = 26;  // Ctrl-Z: a text file ends at the first one
constexpr std::uint64_t appendSearchBytes = 128;

// The bytes that interrupt the copying of a line: CR, LF, NUL and Ctrl-Z.
constexpr LowByteSet lineStops = lowByteSet({13, 10, 0, 26});

// Up to size bytes of file from offset on; fewer at its end, none from a file that may only be written.
std::string readAt(SystemFile& file, std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    file.seekTo(offset);
    std::size_t got = 0;
    while (got < size) {
        const std::size_t now = file.readBytes(bytes.data() + got, size - got);
        if (now == 0) break;
        got += now;
    }
    bytes.resize(got);
    return bytes;
}

// The read buffer has this many bytes beyond readBufferSize, so that the bitmaps' last window may
// reach past the end of what was read; those bytes are zeros.
constexpr std::size_t windowSlack = windowBytes;

// Where the first Ctrl-Z of the file's size bytes stands, read a block at a time.
std::optional<std::uint64_t> firstEndMark(SystemFile& file, std::uint64_t size) {
    constexpr std::size_t block = 64 * 1024;
    for (std::uint64_t at = 0; at < size; at += block) {
        const std::string bytes = readAt(file, at, static_cast<std::size_t>(std::min<std::uint64_t>(block, size - at)));
        if (const std::size_t mark = bytes.find(endOfText); mark != std::string::npos) return at + mark;
        if (bytes.size() < block) break;
    }
    return std::nullopt;
}

}  // namespace

struct FileTable::OpenFile : ReadState {
    std::string name;  // resolved, so that two spellings of one file compare equal
    Mode mode;
    std::unique_ptr<SystemFile> handle;
    std::uint64_t bufferOffset = 0;  // where readBuffer[0] stands in the file
    bool physicalEnd = false;
    std::uint64_t loneLineFeeds = 0;
    // Bytes written and not yet sent: writeFill of bufferSize, allocated at the first write.
    std::unique_ptr<char[]> writeBuffer;
    std::size_t writeFill = 0;
    // Append overwrites a Ctrl-Z, from the first flush on.
    std::optional<std::uint64_t> truncateAtFirstFlush;
    // Output overwrites the file from its start and cuts it there at the close: emptying it at
    // the opening would free all its blocks only to take them again (and, on ext4, start the
    // writeback of the whole file at the close, ahead of the staged file's sync).
    std::uint64_t written = 0;
    bool mirrored = false;
};

struct FileTable::Replacement {
    std::string source;  // the name of the file whose bytes were mirrored, as given
    std::string target;  // the name of the file to replace, as given
    std::unique_ptr<StagedFile> staged;
    bool open = true;  // still receiving bytes
};

FileTable::FileTable(SystemServices& system) : system_(system) {}

FileTable::~FileTable() {
    flushRun();
    fast_ = nullptr;
    fastNumber_ = -1;
    for (auto& file : files_) {
        if (!file) continue;
        try {
            closeOne(*file);
        } catch (...) {
            // Ending anyway: a failing flush must not stop the others from closing.
        }
        file.reset();
    }
    replacement_.reset();
    lock_.reset();
}

int FileTable::fileNumberOf(double number) const {
    // Whole numbers, the usual case, need no rounding.
    const int n = number >= 1 && number <= 255 && number == static_cast<int>(number) ? static_cast<int>(number)
                                                                                    : roundToInt(number);
    if (n < 1 || n > 255) fail(ErrorNumber::BadFileNameOrNumber);
    return n;
}

FileTable::OpenFile& FileTable::openNumber(double number) {
    const int n = fileNumberOf(number);
    if (!files_[n]) fail(ErrorNumber::BadFileNameOrNumber);
    return *files_[n];
}

FileTable::OpenFile& FileTable::writableNumber(double number) {
    OpenFile& file = openNumber(number);
    if (file.mode == Mode::Input) fail(ErrorNumber::BadFileMode);
    return file;
}

void FileTable::openFile(std::string_view name, std::string_view mode, double number) {
    openWith(name, mode, number, {});
}

void FileTable::openWith(std::string_view name, std::string_view mode, double number, const FileReaders& readers) {
    Mode openMode;
    switch (mode.empty() ? '\0' : mode.front()) {
    case 'i': case 'I': openMode = Mode::Input; break;
    case 'o': case 'O': openMode = Mode::Output; break;
    case 'a': case 'A': openMode = Mode::Append; break;
    default: fail(ErrorNumber::BadFileMode);
    }
    const int n = fileNumberOf(number);
    if (files_[n]) fail(ErrorNumber::FileAlreadyOpen);
    if (name.empty()) fail(ErrorNumber::BadFileNameOrNumber);
    if (name.find('\0') != std::string_view::npos) fail(ErrorNumber::BadFileName);

    auto file = std::make_unique<OpenFile>();
    // A file to overwrite is never another user's case twin of the name.
    file->name = system_.resolveName(name, openMode == Mode::Output ? NameMatch::OwnFile : NameMatch::AnyOwner);
    file->mode = openMode;
    // A link or another user's file as the file to overwrite is refused as such, before it is
    // taken for a second opening of the file it reaches.
    if (openMode == Mode::Output) system_.checkOverwritable(file->name);
    if (openMode != Mode::Input) {
        for (const auto& other : files_)
            if (other && system_.sameFile(other->name, file->name)) fail(ErrorNumber::FileAlreadyOpen);
    }
    const FileAccess access = openMode == Mode::Input    ? FileAccess::Read
                              : openMode == Mode::Output ? FileAccess::Overwrite
                                                         : FileAccess::Append;
    try {
        file->handle = system_.openSystemFile(file->name, access, readers);
    } catch (RunError& error) {
        // The name looked for; the start-up adds how to make the file, by the name typed.
        if (error.number == ErrorNumber::FileNotFound && error.detail.empty())
            error.detail = file->name + ": no such file";
        throw;
    }
    if (openMode == Mode::Input) {
        file->readBuffer = std::make_unique_for_overwrite<char[]>(readBufferSize + windowSlack);
    } else if (openMode == Mode::Append) {
        const std::uint64_t size = file->handle->fileSize();
        const std::uint64_t tailStart = size > appendSearchBytes ? size - appendSearchBytes : 0;
        const std::string tail = readAt(*file->handle, tailStart, size - tailStart);
        const std::size_t marker = tail.find(endOfText);
        if (marker != std::string_view::npos) file->truncateAtFirstFlush = tailStart + marker;
        file->handle->seekTo(size);
    }
    files_[n] = std::move(file);
}

bool FileTable::fillBuffer(OpenFile& file) {
    if (file.readPosition < file.readEnd) return true;
    if (file.physicalEnd) return false;
    flushRun();
    file.bufferOffset += file.readEnd;
    file.readPosition = 0;
    file.bitsTo = 0;
    file.bitsEnd = 0;
    file.readEnd = file.handle->readBytes(file.readBuffer.get(), readBufferSize);
    // Defined bytes behind what was read, for the windows that reach past it.
    std::memset(file.readBuffer.get() + file.readEnd, 0, windowSlack);
    if (file.readEnd == 0) file.physicalEnd = true;
    return file.readEnd > 0;
}

void FileTable::useFast(ReadState& file, double number) {
    fast_ = &file;
    fastNumber_ = number >= 1 && number <= 255 && number == static_cast<int>(number) ? number : -1;
}

void FileTable::markBuffer(ReadState& file, char mark) {
    if (!file.bitmaps) {
        file.bitmaps = std::make_unique_for_overwrite<std::uint64_t[]>(2 * bitmapWords);
        file.lowBits = file.bitmaps.get();
        file.markBits = file.lowBits + bitmapWords;
    }
    file.bitsFrom = file.readPosition / bitsPerWord;
    file.bitsTo = (file.readEnd + bitsPerWord - 1) / bitsPerWord;
    file.bitsEnd = file.bitsTo * bitsPerWord;
    file.bitsMark = mark;
    windowMaskRun(file.readBuffer.get() + file.bitsFrom * bitsPerWord, file.bitsTo - file.bitsFrom, endOfText, mark,
                  file.lowBits + file.bitsFrom, file.markBits + file.bitsFrom);
    // One word of low bytes past the end: a line's search for its end stops there at the latest.
    file.lowBits[file.bitsTo] = ~std::uint64_t{0};
    file.markBits[file.bitsTo] = 0;
}

bool FileTable::beginPass(double from, double to, char mark, Pass& pass) {
    // Anything out of the ordinary is left to the usual reads and writes, which report it.
    if (static_cast<unsigned char>(mark) <= static_cast<unsigned char>(endOfText)) return false;
    const int in = fileNumberOf(from);
    const int out = fileNumberOf(to);
    if (!files_[in] || files_[in]->mode != Mode::Input || !files_[out] || files_[out]->mode == Mode::Input)
        return false;
    OpenFile& file = *files_[in];
    OpenFile& target = *files_[out];
    useFast(file, from);
    if (file.readPosition >= file.readEnd) return false;
    // The pass's bitmap reads (PassBits) want the buffer's start at a multiple of 8, as the
    // allocator gives it.
    if (reinterpret_cast<std::uintptr_t>(file.readBuffer.get()) % 8 != 0) return false;
    flushRun();
    if (file.readPosition >= file.bitsEnd || mark != file.bitsMark) markBuffer(file, mark);
    if (!target.writeBuffer) target.writeBuffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    // The pass copies no more than it takes from the read buffer, so what was read fits when it is
    // no more than the room. Otherwise the pass ends at limit, the room's end, without a test a
    // line: limit - 2, limit - 1 and limit are made low bytes. A line taken has four marks before
    // its first low byte, which is its CR, so one that begins at limit - 2 or later has too few,
    // and one that begins before that has its CR at limit - 2 at the latest and ends by limit.
    const std::size_t room = bufferSize - target.writeFill;
    pass.limit = file.readPosition + room;
    if (pass.limit < file.readEnd) {
        if (room < 2) return false;
        pass.plantedWord = (pass.limit - 2) / bitsPerWord;
        pass.plantedOver = {file.lowBits[pass.plantedWord], file.lowBits[pass.plantedWord + 1]};
        for (std::size_t at = pass.limit - 2; at <= pass.limit; ++at)
            file.lowBits[at / bitsPerWord] |= std::uint64_t{1} << (at % bitsPerWord);
    }
    pass.file = &file;
    pass.target = &target;
    pass.buffer = file.readBuffer.get();
    pass.position = file.readPosition;
    pass.out = target.writeBuffer.get() + target.writeFill;
    return true;
}

void FileTable::copyRun(Pass& pass, const char* begin, const char* end) {
    const auto size = static_cast<std::size_t>(end - begin);
    std::memcpy(pass.out, begin, size);
    pass.out += size;
}

void FileTable::endPass(Pass& pass, std::size_t position, std::uint64_t lines, const char* runBegin,
                        const char* runEnd) {
    copyRun(pass, runBegin, runEnd);
    pass.target->writeFill = static_cast<std::size_t>(pass.out - pass.target->writeBuffer.get());
    pass.file->readPosition = position;
    pass.file->linesRead += lines;
    if (pass.limit < pass.file->readEnd) {
        pass.file->lowBits[pass.plantedWord] = pass.plantedOver[0];
        pass.file->lowBits[pass.plantedWord + 1] = pass.plantedOver[1];
    }
}

std::size_t FileTable::firstLow(const ReadState& file, std::size_t start) {
    std::size_t word = start / bitsPerWord;
    std::uint64_t low = file.lowBits[word] & (~std::uint64_t{0} << (start % bitsPerWord));
    while (low == 0) low = file.lowBits[++word];
    return word * bitsPerWord + static_cast<std::size_t>(std::countr_zero(low));
}

void FileTable::markLongLine(const ReadState& file, std::size_t start, std::size_t stop, LineMarks& marks) {
    int count = 0;
    const std::size_t last = stop / bitsPerWord;
    std::size_t word = start / bitsPerWord;
    std::uint64_t bits = file.markBits[word] & (~std::uint64_t{0} << (start % bitsPerWord));
    for (;;) {
        if (word == last) bits &= (std::uint64_t{1} << (stop % bitsPerWord)) - 1;
        for (; bits != 0 && count < LineMarks::capacity; bits &= bits - 1)
            marks.positions[count++] = word * bitsPerWord + static_cast<std::size_t>(std::countr_zero(bits)) - start;
        if (word == last || count == LineMarks::capacity) break;
        bits = file.markBits[++word];
    }
    marks.count = count;
}

std::size_t FileTable::crStop(const char* buffer, std::size_t from, std::size_t end) {
    const std::size_t stop = findInSet(buffer, from, end, lineStops);
    return stop < end && buffer[stop] == carriageReturn ? stop : end;
}

int FileTable::countMarks(std::uint64_t bits) {
    int count = 0;
    for (; bits != 0 && count < LineMarks::capacity; bits &= bits - 1) ++count;
    return count;
}

bool FileTable::atEndOfFileOf(double number) {
    OpenFile& file = openNumber(number);
    if (file.mode != Mode::Input) fail(ErrorNumber::BadFileMode);
    useFast(file, number);
    // Mostly the next byte is in the buffer already.
    if (file.readPosition < file.readEnd) return file.readBuffer[file.readPosition] == endOfText;
    return !fillBuffer(file) || file.readBuffer[file.readPosition] == endOfText;
}

std::string FileTable::readLine(double number) {
    std::string line;
    readLineInto(number, line);
    return line;
}

FileTable::OpenFile& FileTable::inputNumber(double number) {
    OpenFile& file = openNumber(number);
    if (file.mode != Mode::Input) fail(ErrorNumber::InputPastEndOfFile);
    return file;
}

void FileTable::readLineInto(double number, std::string& line) {
    OpenFile& file = inputNumber(number);
    try {
        readLineOf(file, line);
    } catch (const std::bad_alloc&) {
        lineTooLong(number, line);
    }
}

void FileTable::readLineInto(double number, std::string& line, char mark, LineMarks& marks) {
    const std::string_view read = readLineView(number, line, mark, marks);
    if (read.data() != line.data()) line.assign(read);
}

std::string_view FileTable::readLineViewOf(double number, std::string& storage, char mark, LineMarks& marks) {
    OpenFile& file = inputNumber(number);
    useFast(file, number);
    try {
        if (std::string_view line; readUsualLine(file, line, mark, marks)) return line;
        readLineOf(file, storage);
    } catch (const std::bad_alloc&) {
        lineTooLong(number, storage);
    }
    marks.count = 0;
    for (std::size_t at = storage.find(mark); at != std::string::npos && marks.count < LineMarks::capacity;
         at = storage.find(mark, at + 1))
        marks.positions[marks.count++] = at;
    return storage;
}

void FileTable::reserveForLongLine(OpenFile& file, std::string& line) {
    // The line goes on past the buffer: find how far, reading ahead once, so that it is held in
    // one allocation of its length rather than in doubling ones with a copy at each step.
    flushRun();
    const std::uint64_t resume = file.bufferOffset + file.readEnd;
    char* buffer = file.readBuffer.get();
    std::size_t more = 0;
    for (;;) {
        const std::size_t got = file.handle->readBytes(buffer, readBufferSize);
        if (got == 0) break;
        const std::size_t stop = std::find_if(buffer, buffer + got, [](char c) {
                                     return c == carriageReturn || c == endOfText;
                                 }) - buffer;
        more += stop;
        if (stop < got) break;
    }
    file.handle->seekTo(resume);
    file.readPosition = file.readEnd = 0;
    file.bitsTo = 0;
    file.bitsEnd = 0;
    file.bufferOffset = resume;
    line.reserve(line.size() + more);
}

void FileTable::readLineOf(OpenFile& file, std::string& line) {
    line.clear();
    if (!fillBuffer(file) || file.readBuffer[file.readPosition] == endOfText)
        fail(ErrorNumber::InputPastEndOfFile);
    ++file.linesRead;
    copyLine(file, line);
}

void FileTable::lineTooLong(double number, std::string& line) {
    // What was read is given back at once, so that the report and the unwinding have room.
    std::string().swap(line);
    fail(ErrorNumber::OutOfMemory, describeLastLine(number) + " is longer than the memory the program may use");
}

void FileTable::copyLine(OpenFile& file, std::string& line) {
    const char* buffer = file.readBuffer.get();
    // Set after a lone LF: a CR directly behind it is text as well.
    bool afterLoneLineFeed = false;
    while (fillBuffer(file)) {
        const std::size_t stop = findInSet(buffer, file.readPosition, file.readEnd, lineStops);
        if (stop > file.readPosition) {
            line.append(buffer + file.readPosition, stop - file.readPosition);
            afterLoneLineFeed = false;
        }
        file.readPosition = stop;
        if (stop == file.readEnd) {
            if (line.size() >= readBufferSize && line.capacity() - line.size() < readBufferSize && !file.physicalEnd)
                reserveForLongLine(file, line);
            continue;
        }
        const char c = buffer[stop];
        if (c == endOfText) return;  // left in place: the file stays at its end
        ++file.readPosition;
        if (c == '\0') continue;
        if (c == lineFeed) {
            line.push_back(lineFeed);
            afterLoneLineFeed = true;
            ++file.loneLineFeeds;
            continue;
        }
        // A CR.
        if (afterLoneLineFeed) {
            line.push_back(carriageReturn);
            afterLoneLineFeed = false;
            continue;
        }
        if (fillBuffer(file) && buffer[file.readPosition] == lineFeed) ++file.readPosition;
        return;
    }
}

std::string FileTable::describeLastLine(double number) {
    const OpenFile& file = openNumber(number);
    return file.name + " line " + std::to_string(file.linesRead);
}

std::string FileTable::textAfterEndMark(double number) {
    const std::unique_ptr<OpenFile>& open = files_[fileNumberOf(number)];
    if (!open || open->mode != Mode::Input) return {};
    OpenFile& file = *open;
    if (file.readPosition >= file.readEnd || file.readBuffer[file.readPosition] != endOfText) return {};
    const std::uint64_t mark = file.bufferOffset + file.readPosition;
    const std::uint64_t size = file.handle->fileSize();
    std::string rest = size > mark ? readAt(*file.handle, mark, static_cast<std::size_t>(size - mark)) : std::string();
    // The buffer stays as it was: the file is at its end, and the next read starts nowhere else.
    file.handle->seekTo(file.bufferOffset + file.readEnd);
    if (rest.find_first_not_of(endOfText) == std::string::npos) rest.clear();
    return rest;
}

std::uint64_t FileTable::loneLineFeedsRead(double number) { return openNumber(number).loneLineFeeds; }

void FileTable::flushRun() {
    if (!run_.target) return;
    // room kept the run within what the buffer had free.
    const auto size = static_cast<std::size_t>(run_.end - run_.begin);
    std::memcpy(run_.target->writeBuffer.get() + run_.target->writeFill, run_.begin, size);
    run_.target->writeFill += size;
    run_ = Run{};
}

void FileTable::flush(OpenFile& file) {
    flushRun();
    if (file.writeFill == 0) return;
    // Sent once: after a failure the bytes are dropped, not sent again by a later close.
    const std::size_t fill = std::exchange(file.writeFill, 0);
    sendBytes(file, std::string_view(file.writeBuffer.get(), fill));
}

void FileTable::sendBytes(OpenFile& file, std::string_view bytes) {
    if (file.truncateAtFirstFlush) {
        file.handle->truncateAt(*file.truncateAtFirstFlush);
        file.handle->seekTo(*file.truncateAtFirstFlush);
        file.truncateAtFirstFlush.reset();
    }
    file.handle->writeBytes(bytes);
    file.written += bytes.size();
    if (file.mirrored && replacement_) replacement_->staged->writeBytes(bytes);
}

void FileTable::bufferBytes(OpenFile& file, std::string_view bytes) {
    flushRun();
    if (bytes.empty()) return;
    if (bytes.size() > bufferSize - file.writeFill) {
        flush(file);
        if (bytes.size() >= bufferSize) {
            // Written straight from the caller's bytes: a copy in the buffer would double a long line.
            sendBytes(file, bytes);
            return;
        }
    }
    if (!file.writeBuffer) file.writeBuffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    std::memcpy(file.writeBuffer.get() + file.writeFill, bytes.data(), bytes.size());
    file.writeFill += bytes.size();
}

void FileTable::writeText(double number, std::string_view text) {
    bufferBytes(writableNumber(number), text);
}

void FileTable::writeLineOf(double number, std::string_view text) {
    OpenFile& file = writableNumber(number);
    flushRun();
    if (fast_ && file.writeBuffer) {
        // A line that lies in the read buffer with its CR LF begins a run.
        const char* const from = fast_->readBuffer.get();
        const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
        const auto first = reinterpret_cast<std::uintptr_t>(from);
        const std::size_t size = text.size() + 2;
        if (begin >= first && begin - first <= fast_->readEnd && size <= fast_->readEnd - (begin - first) &&
            size <= bufferSize - file.writeFill && text.data()[text.size()] == carriageReturn &&
            text.data()[text.size() + 1] == lineFeed) {
            run_ = Run{&file, number, text.data(), text.data() + size,
                       std::min(bufferSize - file.writeFill, fast_->readEnd - (begin - first)) - size};
            return;
        }
    }
    if (file.writeBuffer && text.size() + 2 <= bufferSize - file.writeFill) {
        // The usual short line: both parts straight into the buffer.
        char* end = file.writeBuffer.get() + file.writeFill;
        if (!text.empty()) std::memcpy(end, text.data(), text.size());
        end[text.size()] = carriageReturn;
        end[text.size() + 1] = lineFeed;
        file.writeFill += text.size() + 2;
        return;
    }
    bufferBytes(file, text);
    bufferBytes(file, "\r\n");
}

void FileTable::appendLineDurably(double number, std::string_view text) {
    OpenFile& file = writableNumber(number);
    flush(file);

    const std::string name = file.name;
    const bool mirrored = file.mirrored;
    const int n = fileNumberOf(number);
    files_[n].reset();
    // Opened again by name: the Ctrl-Z rule applies to the file as it is now.
    openFile(name, "a", n);
    OpenFile& fresh = *files_[n];
    fresh.mirrored = mirrored;
    SystemFile& handle = *fresh.handle;
    const std::uint64_t oldSize = handle.fileSize();
    const std::uint64_t start = fresh.truncateAtFirstFlush.value_or(oldSize);
    fresh.truncateAtFirstFlush.reset();
    std::string line(text);
    line += "\r\n";
    // A Ctrl-Z with text behind it (two files joined) ends what is read of the file before its
    // end: the line goes in front of it, and what follows it stays as it was.
    if (const std::optional<std::uint64_t> mark = firstEndMark(handle, oldSize)) {
        const std::string rest = readAt(handle, *mark, static_cast<std::size_t>(oldSize - *mark));
        if (rest.find_first_not_of(endOfText) != std::string::npos) {
            appendOverEndMark(n, name, *mark, rest, line, rest);
            return;
        }
    }
    if (start < oldSize) {
        // Only Ctrl-Z bytes follow the first one: the DOS end mark that the line overwrites.
        appendOverEndMark(n, name, start, std::string(static_cast<std::size_t>(oldSize - start), endOfText), line);
        return;
    }
    try {
        handle.seekTo(oldSize);
        handle.writeBytes(line);
        handle.syncToDisk();
    } catch (RunError& error) {
        // The file goes back to its old bytes and length, and the number is closed, so that
        // nothing of the line reaches the file later.
        if (error.detail.empty())
            error.detail = name + ": " + std::string(errorMessage(static_cast<int>(error.number)));
        try {
            handle.truncateAt(oldSize);
            handle.syncToDisk();
            error.detail += "; the new line was not added and the file is as it was";
        } catch (const RunError&) {
            error.detail += "; the file could not be put back as it was";
        }
        files_[n].reset();
        throw;
    }
    if (fresh.mirrored && replacement_) replacement_->staged->writeBytes(line);
}

void FileTable::appendOverEndMark(int n, const std::string& name, std::uint64_t start, const std::string& overwritten,
                                  const std::string& line, const std::string& after) {
    const bool mirrored = files_[n]->mirrored;
    const std::string kept = readAt(*files_[n]->handle, 0, static_cast<std::size_t>(start));
    files_[n].reset();
    try {
        // A write over the mark that fails, and a put-back that fails as well, would leave part of
        // the line before the mark: the file is replaced whole, as a rewrite replaces it.
        const std::unique_ptr<StagedFile> staged = system_.stageReplacement(name);
        staged->writeBytes(kept);
        staged->writeBytes(line);
        if (!after.empty()) staged->writeBytes(after);
        staged->commit();
    } catch (RunError& error) {
        if (error.detail.empty())
            error.detail = name + ": " + std::string(errorMessage(static_cast<int>(error.number)));
        std::optional<std::string> now;
        try {
            const auto file = system_.openSystemFile(name, FileAccess::Read);
            now = readAt(*file, 0, kept.size() + overwritten.size() + 1);
        } catch (const RunError&) {}
        error.detail +=
            now == kept + overwritten
                ? "; the new line was not added and the file is as it was"
                : "; the add was interrupted, and the next start completes it from the copy beside the file";
        throw;
    }
    openFile(name, "a", n);
    files_[n]->truncateAtFirstFlush.reset();
    files_[n]->mirrored = mirrored;
    if (mirrored && replacement_) replacement_->staged->writeBytes(line);
}

void FileTable::closeOne(OpenFile& file) {
    flushRun();
    if (&file == fast_) {
        fast_ = nullptr;
        fastNumber_ = -1;
    }
    if (file.mode != Mode::Input) {
        flush(file);
        if (file.mode == Mode::Output && file.handle->fileSize() > file.written) file.handle->truncateAt(file.written);
    }
    if (file.mirrored && replacement_) replacement_->open = false;
}

void FileTable::closeAllFiles() {
    std::optional<RunError> firstError;
    for (auto& file : files_) {
        if (!file) continue;
        try {
            closeOne(*file);
        } catch (const RunError& error) {
            if (!firstError) firstError = error;
        }
        file.reset();
    }
    if (firstError) throw *firstError;
}

void FileTable::openStaging(std::string_view name, double number, std::string_view target) {
    replacement_.reset();
    auto replacement = std::make_unique<Replacement>();
    replacement->source = std::string(name);
    replacement->target = std::string(target);
    replacement->staged = system_.stageReplacement(system_.resolveName(target));
    openWith(name, "o", number, replacement->staged->readers());
    files_[fileNumberOf(number)]->mirrored = true;
    replacement_ = std::move(replacement);
}

bool FileTable::commitReplacement(std::string_view source, std::string_view destination) {
    if (!replacement_ || replacement_->open) return false;
    // The names, not the files they resolve to now: another user may have put a case twin of the
    // scratch file beside it since, and the staged bytes are this pass's whatever the scratch holds.
    if (!sameLetters(source, replacement_->source) || !sameLetters(destination, replacement_->target)) return false;
    auto replacement = std::move(replacement_);
    replacement->staged->commit();
    return true;
}

void FileTable::discardReplacement() { replacement_.reset(); }

void FileTable::holdLock(std::unique_ptr<FileLock> lock) { lock_ = std::move(lock); }

void FileTable::releaseLock() {
    if (!lock_) return;
    lock_->unlock();
    releasedLocks_.push_back(std::move(lock_));
}

void endProgram(FileTable& files) {
    files.closeAllFiles();
    files.discardReplacement();
    files.releaseLock();
    throw ProgramEnd{};
}

}  // namespace agendum
