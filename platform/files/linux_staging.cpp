#include "platform/files/linux_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/linux_support.h"
#include "platform/run_error.h"

namespace agendum {

namespace {

// Names tied to the file they serve, beside it, so that the next pass under the file's lock finds
// what a killed one left: the staging where the file system has no nameless files (removed), and
// the synced copy of an update in place (copied in again). The copy's name also carries the
// device and inode of the file it was made for: another file in the name's place since (an
// editor's save) is not that file.
std::string stagingNameFor(const std::string& target) {
    return joinPath(directoryOf(target), "." + baseNameOf(target) + ".agendum-new");
}
std::string restorePrefixFor(const std::string& target) { return "." + baseNameOf(target) + ".agendum-restore"; }
std::string restoreNameFor(const std::string& target, const struct stat& file) {
    return joinPath(directoryOf(target), restorePrefixFor(target) + "." + std::to_string(file.st_dev) + "." +
                                             std::to_string(file.st_ino));
}

template <typename Action>
std::optional<RunError> errorFrom(Action action) {
    try {
        action();
    } catch (const RunError& error) {
        return error;
    }
    return std::nullopt;
}

// The extended attribute names that list (listxattr or flistxattr) gives, or nothing on a failure.
template <typename List>
std::optional<std::vector<std::string>> attributeNames(List list) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? std::optional(std::vector<std::string>{}) : std::nullopt;
        std::string buffer(static_cast<std::size_t>(size), '\0');
        const ssize_t got = list(buffer.data(), buffer.size());
        if (got < 0 && errno == ERANGE) continue;  // grown meanwhile
        if (got < 0) return std::nullopt;
        std::vector<std::string> names;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const std::size_t end = buffer.find('\0', at);
            names.push_back(buffer.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }
    return std::nullopt;
}

// Gives fd exactly the extended attributes of the file at path, its access control list among
// them; false when one of them cannot be set.
bool copyExtendedAttributes(const std::string& path, int fd) {
    const auto wanted = attributeNames([&](char* list, std::size_t size) { return ::listxattr(path.c_str(), list, size); });
    const auto present = attributeNames([&](char* list, std::size_t size) { return ::flistxattr(fd, list, size); });
    if (!wanted || !present) return false;
    // A default list of the folder may have given the new file entries that the old one lacks.
    for (const std::string& name : *present)
        if (std::find(wanted->begin(), wanted->end(), name) == wanted->end() && ::fremovexattr(fd, name.c_str()) != 0)
            return false;
    for (const std::string& name : *wanted) {
        const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) return false;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0 || ::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0) return false;
    }
    return true;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether now is the very file that was, unchanged: an editor that saves by renaming its file over
// the name gives another inode, one that writes over the file itself another size or times.
bool sameVersion(const struct stat& now, const struct stat& was) {
    return now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_size == was.st_size &&
           sameTime(now.st_mtim, was.st_mtim) && sameTime(now.st_ctim, was.st_ctim);
}

[[noreturn]] void failChangedMeanwhile(const std::string& target) {
    fail(ErrorNumber::PathFileAccessError,
         target + ": another program changed the file while AGENDUM had it open; its version was kept");
}

// The file at target, opened to be written over in place; with expected, only that very file
// as it was then.
Descriptor openInPlace(const std::string& target, const struct stat* expected) {
    Descriptor to(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (to.get() < 0) failFor(errno, Purpose::Writing, target);
    struct stat status {};
    if (::fstat(to.get(), &status) != 0) failFor(errno, Purpose::Writing, target);
    if (!S_ISREG(status.st_mode)) fail(ErrorNumber::PathFileAccessError, target + ": not an ordinary file");
    if (expected != nullptr && !sameVersion(status, *expected)) failChangedMeanwhile(target);
    return to;
}

// The first size bytes of from written over the file open as to, which keeps its inode, names
// and attributes, cut to that length and synced.
void overwriteWith(int from, std::uint64_t size, const Descriptor& to, const std::string& target) {
    std::vector<char> buffer(1 << 20);
    std::uint64_t at = 0;
    while (at < size) {
        const ssize_t got = ::pread(from, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - at),
                                    static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failFor(errno, Purpose::Reading, target);
        if (got == 0) break;
        writeAll(to.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)), target);
        at += static_cast<std::uint64_t>(got);
    }
    if (::ftruncate(to.get(), static_cast<off_t>(at)) != 0) failFor(errno, Purpose::Writing, target);
    if (::fsync(to.get()) != 0 && errno != EINVAL) failFor(errno, Purpose::Writing, target);
}

// Removes the user's own synced copies of updates of target that are not named for file: they
// were made for a file that is no longer at the name. Whether the copy named for file is there.
bool removeStaleCopies(const std::string& target, const struct stat* file) {
    const std::string directory = directoryOf(target);
    const std::string prefix = restorePrefixFor(target);
    const std::string pending = file != nullptr ? baseNameOf(restoreNameFor(target, *file)) : std::string();
    bool found = false, removed = false;
    if (DIR* folder = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view name = entry->d_name;
            if (name != prefix && !(name.starts_with(prefix) && name[prefix.size()] == '.')) continue;
            if (name == pending) {
                found = true;
                continue;
            }
            const std::string path = joinPath(directory, name);
            struct stat status {};
            if (::lstat(path.c_str(), &status) == 0 && status.st_uid == ::geteuid() && ::unlink(path.c_str()) == 0)
                removed = true;
        }
        ::closedir(folder);
    }
    if (removed) syncDirectory(directory);
    return found;
}


// The new bytes in a file of their own beside the target: a nameless one where the file system
// has them, so that a killed pass leaves nothing, else one under the tied staging name.
class LinuxStaged : public StagedFile {
public:
    explicit LinuxStaged(std::string target)
        : target_(std::move(target)), directory_(directoryOf(target_)), stagingName_(stagingNameFor(target_)) {
        struct stat status {};
        if (::stat(target_.c_str(), &status) == 0) {
            original_ = status;
        } else {
            newFileBits_ = 0666 & ~creationMask();
        }
        // A folder the user may not write refuses the staging; that is reported at the commit,
        // where the old way's delete failed, after the pass has shown what it shows.
        creationError_ = errorFrom([this] { create(); });
    }
    ~LinuxStaged() override {
        fd_.reset();
        if (named_ && !committed_) ::unlink(stagingName_.c_str());
    }
    FileReaders readers() const override {
        if (!original_) return {newFileBits_, std::nullopt};
        return {permissionBits(), static_cast<unsigned>(original_->st_gid)};
    }
    void writeBytes(std::string_view bytes) override {
        if (creationError_) return;
        writeAll(fd_.get(), bytes, target_);
        written_ += bytes.size();
        // Writeback starts while the pass goes on, so that the fsync of the commit finds little left.
        if (written_ - writebackFrom_ >= writebackStep) {
            ::sync_file_range(fd_.get(), static_cast<off_t>(writebackFrom_), static_cast<off_t>(written_ - writebackFrom_),
                              SYNC_FILE_RANGE_WRITE);
            writebackFrom_ = written_;
        }
    }
    void commit() override {
        if (creationError_) throw *creationError_;
        // What was taken beyond the bytes written is given back. The file's bytes are the same
        // whether or not that succeeds, so a failure changes nothing else.
        if (preallocated_ && ::ftruncate(fd_.get(), static_cast<off_t>(written_)) != 0) preallocated_ = false;
        if (isWriteProtected(target_)) failWriteProtected(target_);
        struct stat now {};
        const bool exists = ::stat(target_.c_str(), &now) == 0;
        // Another program saved the file meanwhile (an editor, in its place or over it): it stays.
        if (exists != original_.has_value() || (exists && !sameVersion(now, *original_)))
            failChangedMeanwhile(target_);
        if (exists && !takeAttributesOf(now)) {
            updateInPlace(now);
            return;
        }
        if (::fsync(fd_.get()) != 0) failFor(errno, Purpose::Writing, target_);
        nameAs(stagingName_);
        if (::rename(stagingName_.c_str(), target_.c_str()) != 0) failFor(errno, Purpose::Writing, target_);
        committed_ = true;
        fd_.reset();
        syncDirectory(directory_);
    }

private:
    // The bytes written between two starts of writeback: small enough that little is left for
    // the fsync, large enough that the starts cost little.
    static constexpr std::uint64_t writebackStep = 4 << 20;

    unsigned permissionBits() const {
        return original_ ? static_cast<unsigned>(original_->st_mode & 07777) : newFileBits_;
    }

    void create() {
        const mode_t bits = static_cast<mode_t>(permissionBits() & 0600);
        const std::string* tried = &directory_;
        int fd = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, bits);
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            tried = &stagingName_;
            fd = ::open(stagingName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
            named_ = fd >= 0;
        }
        if (fd < 0) failFor(errno, Purpose::Writing, *tried);
        fd_.reset(fd);
        // The new bytes are at most the old file's: its blocks taken at once are cheaper than
        // block by block as the pages are written. No more than the old file occupies (a sparse
        // file's holes are no bytes to copy), and none where the file system refuses.
        if (original_) {
            const off_t occupied = std::min<off_t>(original_->st_size, static_cast<off_t>(original_->st_blocks) * 512);
            preallocated_ = occupied > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, occupied) == 0;
        }
    }

    // The staged file as the replaced one: owner, group, mode and extended attributes. False when
    // it cannot be so (another owner, a group the user is not in) or every name must see the new
    // bytes (more than one link).
    bool takeAttributesOf(const struct stat& original) {
        const int fd = fd_.get();
        if (original.st_nlink != 1 || !(original.st_uid == ::geteuid() || ::geteuid() == 0)) return false;
        if (::fchown(fd, original.st_uid, original.st_gid) != 0 || ::fchmod(fd, original.st_mode & 07777) != 0 ||
            !copyExtendedAttributes(target_, fd))
            return false;
        struct stat staged {};
        return ::fstat(fd, &staged) == 0 && staged.st_uid == original.st_uid && staged.st_gid == original.st_gid &&
               (staged.st_mode & 07777) == (original.st_mode & 07777);
    }

    // The synced copy goes under the restore name first, then its bytes over the file itself; a
    // pass killed in between leaves the copy, which the next lock on the file copies in again.
    void updateInPlace(const struct stat& original) {
        ::fchmod(fd_.get(), static_cast<mode_t>(permissionBits() & 0600));
        if (::fsync(fd_.get()) != 0) failFor(errno, Purpose::Writing, target_);
        // Opened first: a file that another program put in the name's place gets no copy to restore.
        const Descriptor to = openInPlace(target_, &original);
        const std::string restore = restoreNameFor(target_, original);
        nameAs(restore);
        committed_ = true;
        syncDirectory(directory_);
        overwriteWith(fd_.get(), written_, to, target_);
        ::unlink(restore.c_str());
        syncDirectory(directory_);
    }

    // Gives the staged file the name (a leftover of a killed pass under it is replaced).
    void nameAs(const std::string& name) {
        if (named_) {
            if (name != stagingName_ && ::rename(stagingName_.c_str(), name.c_str()) != 0)
                failFor(errno, Purpose::Writing, name);
            return;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                named_ = name == stagingName_;
                return;
            }
            if (errno != EEXIST) break;
            ::unlink(name.c_str());
        }
        if (errno == ENOENT) fail(ErrorNumber::PathFileAccessError, name + ": no /proc to name the staged file through");
        failFor(errno, Purpose::Writing, name);
    }

    std::string target_;
    std::string directory_;
    std::string stagingName_;
    std::optional<struct stat> original_;
    unsigned newFileBits_ = 0666;
    std::optional<RunError> creationError_;
    Descriptor fd_;
    bool named_ = false;
    bool committed_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t writebackFrom_ = 0;
    bool preallocated_ = false;
};

}  // namespace

void finishInterruptedUpdate(const std::string& path) {
    const std::string target = followLinks(path);
    const std::string staging = stagingNameFor(target);
    struct stat status {};
    if (::lstat(staging.c_str(), &status) == 0 && status.st_uid == ::geteuid()) ::unlink(staging.c_str());
    struct stat file {};
    const bool exists = ::stat(target.c_str(), &file) == 0;
    if (!removeStaleCopies(target, exists ? &file : nullptr)) return;
    const std::string restore = restoreNameFor(target, file);
    const Descriptor copy(::open(restore.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (copy.get() < 0 && errno == ENOENT) return;
    if (copy.get() < 0 && errno != EACCES && errno != EPERM && errno != ELOOP)
        failFor(errno, Purpose::Reading, restore);
    // In a shared folder another user could plant a copy; one with more names could be any file.
    if (copy.get() < 0 || ::fstat(copy.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        !trustedOwner(status.st_uid))
        fail(ErrorNumber::PathFileAccessError, target + ": an interrupted update by another user is pending (" +
                                                   baseNameOf(restore) + "); the file was not changed");
    overwriteWith(copy.get(), static_cast<std::uint64_t>(status.st_size), openInPlace(target, &file), target);
    ::unlink(restore.c_str());
    syncDirectory(directoryOf(target));
}

std::unique_ptr<StagedFile> stageFor(std::string target) { return std::make_unique<LinuxStaged>(std::move(target)); }

}  // namespace agendum
