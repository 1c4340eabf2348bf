/*
 * Simulates the machine's files in memory: a map from names, compared without regard to case, to
 * entries that hold a shared byte string and a read-only flag. An open file works directly on its
 * entry's string, while a staged replacement collects its own bytes and swaps in a new string at
 * the commit. Which string object an entry points to therefore tells whether the file was
 * replaced. Writes can be made to fail through a free space limit and a planned write fault.
 */
#include "platform/files/memory_system.h"

#include <algorithm>
#include <utility>

#include "platform/files/dos_names.h"
#include "platform/run_error.h"

namespace agendum {

// Names that differ only in case are neither less nor greater, so the map takes "DATES" and
// "dates" for one key.
bool MemorySystem::CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return foldedLetter(x) < foldedLetter(y); });
}

class MemorySystem::MemoryFile : public SystemFile {
public:
    MemoryFile(MemorySystem& system, std::shared_ptr<std::string> bytes)
        : system_(system), bytes_(std::move(bytes)) {}
    std::size_t readBytes(char* buffer, std::size_t size) override {
        // A seek or a truncation can leave the position past the end; without this test the
        // subtraction below would wrap around.
        if (position_ >= bytes_->size()) return 0;
        const std::size_t count = std::min<std::size_t>(size, bytes_->size() - position_);
        std::copy_n(bytes_->data() + position_, count, buffer);
        position_ += count;
        return count;
    }
    void writeBytes(std::string_view bytes) override {
        const auto fault = system_.writeFault(bytes.size());
        // A faulty write still stores the part in front of the fault, and raises the error only
        // after that.
        if (fault) bytes = bytes.substr(0, fault->first);
        // Comes before the resize, so that a full disk leaves the bytes and the position as they
        // were.
        system_.useSpace(bytes.size());
        // After a seek past the end the gap fills with zero bytes: 3 bytes, position 5 and a write
        // of 2 give 7 bytes, with zeros at 3 and 4.
        if (bytes_->size() < position_ + bytes.size()) bytes_->resize(position_ + bytes.size());
        std::copy(bytes.begin(), bytes.end(), bytes_->begin() + static_cast<std::ptrdiff_t>(position_));
        position_ += bytes.size();
        if (fault) fail(fault->second);
    }
    std::uint64_t fileSize() override { return bytes_->size(); }
    void seekTo(std::uint64_t offset) override { position_ = offset; }
    // Only shortens; the position stays where it was.
    void truncateAt(std::uint64_t offset) override {
        if (offset < bytes_->size()) bytes_->resize(offset);
    }
    void syncToDisk() override {}

private:
    MemorySystem& system_;
    std::shared_ptr<std::string> bytes_;
    std::uint64_t position_ = 0;
};

class MemorySystem::MemoryStaged : public StagedFile {
public:
    MemoryStaged(MemorySystem& system, std::string name) : system_(system), name_(std::move(name)) {
        auto found = system_.files_.find(name_);
        // Holding the old string keeps it alive, so no later string can get its address and pass
        // for it at the commit. Stays null when the name has no file yet.
        if (found != system_.files_.end()) stagedFor_ = found->second.bytes;
    }
    FileReaders readers() const override { return {}; }
    void writeBytes(std::string_view bytes) override {
        system_.useSpace(bytes.size());
        bytes_.append(bytes);
    }
    // Like a rename: files already open keep the old bytes. A file that setFile put in the
    // name's place since the staging is another program's, and stays.
    void commit() override {
        auto found = system_.files_.find(name_);
        // Compares the string objects, not their contents: a setFile with the same bytes still
        // refuses the commit, while a write through an open file does not. A file that has
        // appeared or gone since the staging is refused too.
        if ((found == system_.files_.end() ? nullptr : found->second.bytes) != stagedFor_)
            fail(ErrorNumber::PathFileAccessError);
        if (found == system_.files_.end()) {
            system_.files_[name_] = Entry{name_, std::make_shared<std::string>(std::move(bytes_)), false};
        } else {
            if (found->second.readOnly) fail(ErrorNumber::PathFileAccessError);
            found->second.bytes = std::make_shared<std::string>(std::move(bytes_));
        }
    }

private:
    MemorySystem& system_;
    std::string name_;
    std::string bytes_;
    std::shared_ptr<std::string> stagedFor_;
};

// Counts the holders of each name in a map shared with the system.
class MemorySystem::MemoryLock : public FileLock {
public:
    using Locks = std::map<std::string, int, CaseInsensitiveLess>;
    MemoryLock(std::shared_ptr<Locks> locks, std::string name) : locks_(std::move(locks)), name_(std::move(name)) {
        ++(*locks_)[name_];
    }
    ~MemoryLock() override { unlock(); }
    void unlock() override {
        // The exchange lets an unlock followed by the destructor count down only once. The entry
        // must go at zero, because isLocked tests for its presence, not its count.
        if (std::exchange(held_, false) && --(*locks_)[name_] == 0) locks_->erase(name_);
    }

private:
    std::shared_ptr<Locks> locks_;
    std::string name_;
    bool held_ = true;
};

// Gives the entry a new string instead of changing the old one, so open files keep what they had
// and a pending commit notices. An existing entry keeps its spelling and its read-only flag.
void MemorySystem::setFile(const std::string& name, std::string bytes) {
    auto found = files_.find(name);
    if (found == files_.end()) {
        files_[name] = Entry{name, std::make_shared<std::string>(std::move(bytes)), false};
    } else {
        found->second.bytes = std::make_shared<std::string>(std::move(bytes));
    }
}

std::optional<std::string> MemorySystem::file(const std::string& name) const {
    auto found = files_.find(name);
    if (found == files_.end()) return std::nullopt;
    return *found->second.bytes;
}

// Checked when a file is opened or replaced, so a file already open for writing can still be
// written.
void MemorySystem::makeReadOnly(const std::string& name) {
    auto found = files_.find(name);
    if (found != files_.end()) found->second.readOnly = true;
}

bool MemorySystem::isLocked(const std::string& name) const { return locks_->count(name) > 0; }

void MemorySystem::useSpace(std::size_t bytes) {
    if (!freeSpace_) return;
    // With 10 bytes left, a write of 12 fails and leaves 0, so even a single byte fails after it.
    if (bytes > *freeSpace_) {
        *freeSpace_ = 0;
        fail(ErrorNumber::DiskFull);
    }
    *freeSpace_ -= bytes;
}

// Counts down over successive writes and strikes once. With 10 bytes to go, a write of 4 leaves 6;
// a write of 8 then returns 6 with the error number, and later writes pass.
std::optional<std::pair<std::size_t, ErrorNumber>> MemorySystem::writeFault(std::size_t bytes) {
    if (!writeFault_) return std::nullopt;
    if (bytes <= writeFault_->after) {
        writeFault_->after -= bytes;
        return std::nullopt;
    }
    const auto fault = std::make_pair(writeFault_->after, writeFault_->number);
    writeFault_.reset();
    return fault;
}

// Looks up the whole name at once, not component by component, and gives an unknown name back as
// it came.
std::string MemorySystem::resolveName(std::string_view name, NameMatch) {
    auto found = files_.find(std::string(name));
    return found == files_.end() ? std::string(name) : found->second.name;
}

std::unique_ptr<SystemFile> MemorySystem::openSystemFile(std::string_view name, FileAccess access, const FileReaders&) {
    auto found = files_.find(std::string(name));
    if (found == files_.end()) {
        if (access == FileAccess::Read) fail(ErrorNumber::FileNotFound);
        // Opening for anything but reading creates the empty file at once, before the first write.
        // An existing file keeps its bytes here, whatever the access.
        found = files_.emplace(std::string(name), Entry{std::string(name), std::make_shared<std::string>(), false})
                    .first;
    } else if (access != FileAccess::Read && found->second.readOnly) {
        fail(ErrorNumber::PathFileAccessError);
    }
    return std::make_unique<MemoryFile>(*this, found->second.bytes);
}

void MemorySystem::checkReplaceable(std::string_view name) {
    auto found = files_.find(std::string(name));
    if (found == files_.end()) fail(ErrorNumber::FileNotFound);
    if (found->second.readOnly) fail(ErrorNumber::PathFileAccessError);
}

std::unique_ptr<StagedFile> MemorySystem::stageReplacement(std::string_view name) {
    return std::make_unique<MemoryStaged>(*this, resolveName(name));
}

std::unique_ptr<FileLock> MemorySystem::lockFile(std::string_view name, const std::function<void()>&) {
    // Nothing else runs on this machine, so the lock is always free at once.
    return std::make_unique<MemoryLock>(locks_, resolveName(name));
}

}  // namespace agendum
