#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agendum {

// Who may read a file: a copy of its bytes is made no more readable than that.
struct FileReaders {
    unsigned permissionBits = 0666;
    // The file's group, where a file is copied: a copy of another group gets no group bits.
    std::optional<unsigned> group;
};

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
    // When the file's bytes last changed, in seconds since 1970 (UTC); 0 where that is not kept.
    virtual std::int64_t modifiedSeconds() { return 0; }
    virtual void seekTo(std::uint64_t offset) = 0;
    virtual void truncateAt(std::uint64_t offset) = 0;
    // The bytes written so far survive a crash of the program or the machine.
    virtual void syncToDisk() = 0;
};

// The new content of a file, built beside it and put in its place by commit, in one step, or
// written over the file from a synced copy where the file must keep its inode: until then the
// file keeps its old bytes. Destroyed without commit, it leaves nothing behind.
class StagedFile {
public:
    virtual ~StagedFile() = default;
    // Who may read the file to replace: no copy of its bytes may be readable wider.
    virtual FileReaders readers() const = 0;
    virtual void writeBytes(std::string_view bytes) = 0;
    // Durable first, then in the file's place, keeping its owner, group, mode and extended
    // attributes; a symbolic link stays a link, its target replaced. RunError 75, with the file
    // unchanged, when the name no longer names the file that was staged for (another program
    // replaced it) or the staging could not be made (a folder the user may not write).
    virtual void commit() = 0;
};

// An advisory lock on a file, held until destroyed.
class FileLock {
public:
    // Also lets the lock go, if unlock has not.
    virtual ~FileLock() = default;
    // Lets others take the lock while this keeps what it holds open: the last close of a
    // replaced file frees its blocks, which need not happen while anyone waits.
    virtual void unlock() = 0;
};

enum class FileAccess {
    Read,
    // A missing file is created; an existing one keeps its bytes until truncated.
    Append,
    // The same, for a file that the program overwrites, such as the scratch file in a shared
    // folder: never through a symbolic link, a file of more than one name or a file of another
    // user (root's is accepted), RunError 75 for such a file.
    Overwrite,
};

// How the last component of a name is matched without regard to case.
enum class NameMatch {
    // Any file, one of the user's own (or root's) before one of another user.
    AnyOwner,
    // Only a file of the user's own; the name as given otherwise.
    OwnFile,
};

// What the program needs of the machine apart from screen, keyboard and tone: the date, the
// command line, the clock and file bytes. Numbered files, modes and line rules are FileTable's.
struct SystemServices {
    virtual ~SystemServices() = default;
    // Today as mm-dd-yyyy.
    virtual std::string dateText() = 0;
    // The arguments after the program's name, each as given.
    virtual std::vector<std::string> commandLineWords() = 0;
    // Seconds since midnight, with hundredths.
    virtual float clockSeconds() = 0;

    // The name the machine uses for name: an existing file whose name matches without regard
    // to case, component by component, or the name as given. Where several entries match, one
    // of another user is never taken over the user's own (or root's); among the rest the exact
    // spelling comes first, then the first in byte order. Equal results mean the same file.
    virtual std::string resolveName(std::string_view name, NameMatch last = NameMatch::AnyOwner) = 0;
    // A file that Overwrite creates, or that is replaced because it is readable more widely,
    // gets no permission bits beyond readers', and no group bits for a group other than theirs.
    // This, checkReplaceable, stageReplacement and lockFile give RunError 75, reaching nothing,
    // where the way to the file leads through a symbolic link of another user (neither root
    // nor the folder's owner) in a folder that all may write with the sticky bit.
    virtual std::unique_ptr<SystemFile> openSystemFile(std::string_view name, FileAccess access,
                                                       const FileReaders& readers = {}) = 0;
    // Whether nothing at all, not even a link to nothing, has name: where an empty file can be
    // made under that name.
    virtual bool nothingAt(std::string_view) { return true; }
    // Whether two resolved names reach one existing file (another spelling of a path, a link).
    virtual bool sameFile(std::string_view resolvedA, std::string_view resolvedB) { return resolvedA == resolvedB; }
    // RunError 75 when name is a file that Overwrite refuses (a link, a file of more than one
    // name, another user's file); nothing for any other file or a missing one. Nothing changes.
    virtual void checkOverwritable(std::string_view) {}
    // RunError 53 when name is missing, 75 when it is write-protected; nothing otherwise.
    virtual void checkReplaceable(std::string_view name) = 0;
    virtual std::unique_ptr<StagedFile> stageReplacement(std::string_view name) = 0;
    // Waits until no other program holds the lock on the file that name resolves to, calling
    // onWait once when that takes more than a moment. A missing file gives a lock on nothing.
    // Under the lock it finishes an update in place that an AGENDUM killed midway left behind,
    // through whichever name, and removes the staging such a one left; RunError 75, the file
    // unchanged, when the update pending is the file owner's and not the user's, or the file was
    // changed since the update stopped. A copy planted by anyone else is ignored, with a note.
    virtual std::unique_ptr<FileLock> lockFile(std::string_view name,
                                               const std::function<void()>& onWait) = 0;
    // Told of every command the program's own interpreter carries out.
    virtual void commandStarted(std::string_view command) = 0;
    // What the file layer did of its own accord that the person at the terminal should know
    // (a planted restore copy ignored, say), each once, to be said after the run.
    virtual std::vector<std::string> takeNotes() { return {}; }
    // A note of the program's own to be said with those (the lines a pass did not read).
    virtual void addNote(std::string note) = 0;
};

}  // namespace agendum
