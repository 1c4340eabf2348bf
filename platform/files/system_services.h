#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace agendum {

// An open file of the machine, unbuffered: FileTable does the buffering and the text rules.
// Every failure throws RunError with the machine's reason mapped to an error number.
class SystemFile {
public:
    virtual ~SystemFile() = default;
    // Up to size bytes from the current position; 0 only at the end.
    virtual std::size_t readBytes(char* buffer, std::size_t size) = 0;
    // All of bytes at the current position, or RunError (61 when the disk is full).
    virtual void writeBytes(std::string_view bytes) = 0;
    virtual std::uint64_t fileSize() = 0;
    virtual void seekTo(std::uint64_t offset) = 0;
    virtual void truncateAt(std::uint64_t offset) = 0;
    // The bytes written so far survive a crash of the program or the machine.
    virtual void syncToDisk() = 0;
};

// The new content of a file, built beside it and put in its place in one step by commit: until
// then the file keeps its old bytes. Destroyed without commit, it leaves nothing behind.
class StagedFile {
public:
    virtual ~StagedFile() = default;
    virtual void writeBytes(std::string_view bytes) = 0;
    // Durable first, then renamed over the file; the file's permission bits are kept and a
    // symbolic link stays a link, its target replaced.
    virtual void commit() = 0;
};

// An advisory lock on a file, held until destroyed.
class FileLock {
public:
    virtual ~FileLock() = default;
};

enum class FileAccess {
    Read,
    // A missing file is created; an existing one keeps its bytes until truncated.
    Write,
};

// What the program needs of the machine apart from screen, keyboard and tone: the date, the
// command line, the clock and file bytes. Numbered files, modes and line rules are FileTable's.
struct SystemServices {
    virtual ~SystemServices() = default;
    // Today as mm-dd-yyyy.
    virtual std::string dateText() = 0;
    // The arguments joined by single blanks, leading blanks skipped, a to z upper-cased.
    virtual std::string commandLineText() = 0;
    // Seconds since midnight, with hundredths.
    virtual float clockSeconds() = 0;

    // The name the machine uses for name: an existing file whose name matches without regard
    // to case, component by component, or the name as given. Equal results mean the same file.
    virtual std::string resolveName(std::string_view name) = 0;
    virtual std::unique_ptr<SystemFile> openSystemFile(std::string_view name, FileAccess access) = 0;
    // Whether two resolved names reach one existing file (another spelling of a path, a link).
    virtual bool sameFile(std::string_view resolvedA, std::string_view resolvedB) { return resolvedA == resolvedB; }
    // The resolved names of the ordinary files that match pattern, whose last component may hold
    // ? (any one character) and * (any run of characters), without regard to case.
    virtual std::vector<std::string> matchingFiles(std::string_view pattern) = 0;
    // RunError 75 for a read-only file.
    virtual void removeFile(std::string_view resolvedName) = 0;
    // RunError 53 when name is missing, 75 when it is write-protected; nothing otherwise.
    virtual void checkReplaceable(std::string_view name) = 0;
    virtual std::unique_ptr<StagedFile> stageReplacement(std::string_view name) = 0;
    // Waits until no other program holds the lock on the file that name resolves to, calling
    // onWait once when that takes more than a moment. A missing file gives a lock on nothing.
    virtual std::unique_ptr<FileLock> lockFile(std::string_view name,
                                               const std::function<void()>& onWait) = 0;
    // Told of every command the program's own interpreter carries out.
    virtual void commandStarted(std::string_view command) = 0;
};

}  // namespace agendum
