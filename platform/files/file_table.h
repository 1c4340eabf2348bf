#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/system_services.h"
#include "platform/run_error.h"

namespace agendum {

// Where the first bytes equal to a chosen one stand in a line, found while the line is read.
struct LineMarks {
    static constexpr int capacity = 4;
    std::array<std::size_t, capacity> positions{};  // offsets in the line, in order
    int count = 0;  // at most capacity; fewer when the line holds fewer
};

// Numbered text files 1 to 255 in modes "i", "o" and "a", with CR LF lines, Ctrl-Z ends and
// buffered writes, on top of SystemServices. Every misuse is a RunError (52, 53, 54, 55, 62, ...).
class FileTable {
public:
    // The bytes read from a file at once, and written at once: larger blocks cost fewer system
    // calls on a long file (256 KiB took a 1,000,000-record start-up from 70 to 62 ms).
    static constexpr std::size_t bufferSize = 256 * 1024;

    explicit FileTable(SystemServices& system);
    // Closes every file without committing a staged replacement, and releases the held lock.
    ~FileTable();
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    void openFile(std::string_view name, std::string_view mode, double number);
    bool atEndOfFile(double number);
    std::string readLine(double number);
    // readLine into line, reusing its storage. A line longer than the memory the program may have
    // is 7, "Out of memory".
    void readLineInto(double number, std::string& line);
    // The same, and the offsets in line of the first bytes equal to mark, from the same scan.
    void readLineInto(double number, std::string& line, char mark, LineMarks& marks);
    // The next line as a view, with the marks of readLineInto: into the read buffer for a line
    // that lies whole in it, valid until the next read of the file; else into storage.
    std::string_view readLineView(double number, std::string& storage, char mark, LineMarks& marks);
    // "dates.txt line 3": the file of number (open for input) and the number of the line that
    // readLine gave last, for the words that say where a fault was found.
    std::string describeLastLine(double number);
    void writeText(double number, std::string_view text);
    void writeLine(double number, std::string_view text) {
        // The usual retained line: the one that follows the run in the read buffer, with its CR LF.
        const std::size_t size = text.size() + 2;
        if (text.data() == run_.end && number == run_.number && size <= run_.room &&
            size <= static_cast<std::size_t>(run_.limit - run_.end) && run_.end[size - 2] == '\r' &&
            run_.end[size - 1] == '\n') {
            run_.end += size;
            run_.room -= size;
            return;
        }
        writeLineOf(number, text);
    }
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
    struct OpenFile;
    struct Replacement;

    void openWith(std::string_view name, std::string_view mode, double number, const FileReaders& readers);
    int fileNumberOf(double number) const;
    OpenFile& openNumber(double number);
    OpenFile& writableNumber(double number);
    bool fillBuffer(OpenFile& file);
    OpenFile& inputNumber(double number);
    // The line at the read position when it lies whole in the buffer, with its marks; false
    // (nothing taken) for any other line.
    bool readUsualLine(OpenFile& file, std::string_view& line, char mark, LineMarks& marks);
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
        const char* limit = nullptr;  // the end of what the read buffer holds
        std::size_t room = 0;  // left in the write buffer behind what it holds and the run
    };
    // writeLine for a line that does not make the run longer.
    void writeLineOf(double number, std::string_view text);

    SystemServices& system_;
    std::array<std::unique_ptr<OpenFile>, 256> files_;
    std::unique_ptr<Replacement> replacement_;
    std::unique_ptr<FileLock> lock_;
    Run run_;
    // The file that gave the last line read, while it is open.
    OpenFile* lastInput_ = nullptr;
    std::vector<std::unique_ptr<FileLock>> releasedLocks_;
};

// Closes all files, drops what is staged and held, and ends the program normally (ProgramEnd).
[[noreturn]] void endProgram(FileTable& files);

}  // namespace agendum
