#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/system_services.h"
#include "platform/run_error.h"

namespace agendum {

// Files in a map, a settable date, command line and clock, and a record of shell commands.
// Names resolve case-insensitively as on the real machine.
class MemorySystem : public SystemServices {
public:
    std::string dateText() override { return date_; }
    std::vector<std::string> commandLineWords() override { return commandLine_; }
    float clockSeconds() override { return clock_; }

    void setDate(std::string mmDdYyyy) { date_ = std::move(mmDdYyyy); }
    void setCommandLine(std::vector<std::string> words) { commandLine_ = std::move(words); }
    void setClock(float seconds) { clock_ = seconds; }
    void setFile(const std::string& name, std::string bytes);
    // The bytes of a file, or nothing when it does not exist.
    std::optional<std::string> file(const std::string& name) const;
    void makeReadOnly(const std::string& name);
    // Another program deletes the file.
    void removeFile(const std::string& name) { files_.erase(name); }
    const std::vector<std::string>& shellCommands() const { return shellCommands_; }
    // After this many more bytes have been written, every write fails with 61, "Disk full".
    void setFreeSpace(std::size_t bytes) { freeSpace_ = bytes; }
    // The write to a file that goes beyond this many more bytes writes the bytes up to there and
    // fails with number; once, later writes succeed again.
    void failWriteAfter(std::size_t bytes, ErrorNumber number) { writeFault_ = WriteFault{bytes, number}; }
    // Whether some FileLock on the file is alive.
    bool isLocked(const std::string& name) const;

    std::string resolveName(std::string_view name, NameMatch last = NameMatch::AnyOwner) override;
    std::unique_ptr<SystemFile> openSystemFile(std::string_view name, FileAccess access,
                                               const FileReaders& readers = {}) override;
    void checkReplaceable(std::string_view name) override;
    std::unique_ptr<StagedFile> stageReplacement(std::string_view name) override;
    std::unique_ptr<FileLock> lockFile(std::string_view name, const std::function<void()>& onWait) override;
    void commandStarted(std::string_view command) override { shellCommands_.emplace_back(command); }
    void addNote(std::string note) override { notes_.push_back(std::move(note)); }
    std::vector<std::string> takeNotes() override { return std::exchange(notes_, {}); }

    // Takes bytes from the free space; 61 when there is not enough.
    void useSpace(std::size_t bytes);
    // How many of bytes a file write may write before it fails with the fault set above.
    std::optional<std::pair<std::size_t, ErrorNumber>> writeFault(std::size_t bytes);

private:
    struct CaseInsensitiveLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    struct Entry {
        std::string name;  // as first created
        std::shared_ptr<std::string> bytes;
        bool readOnly = false;
    };
    class MemoryFile;
    class MemoryStaged;
    class MemoryLock;

    std::string date_ = "06-15-1990";
    std::vector<std::string> commandLine_;
    float clock_ = 0;
    std::vector<std::string> shellCommands_;
    std::vector<std::string> notes_;
    std::map<std::string, Entry, CaseInsensitiveLess> files_;
    std::optional<std::size_t> freeSpace_;
    struct WriteFault {
        std::size_t after;
        ErrorNumber number;
    };
    std::optional<WriteFault> writeFault_;
    std::shared_ptr<std::map<std::string, int, CaseInsensitiveLess>> locks_ =
        std::make_shared<std::map<std::string, int, CaseInsensitiveLess>>();
};

}  // namespace agendum
