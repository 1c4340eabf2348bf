#include "platform/files/linux_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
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
// The extended attribute by which a file updated in place names its restore copy while the update
// runs, for a start through a name of the file in another folder.
constexpr const char* restorePointer = "user.agendum-restore";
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

// Whether a file of mode lets no more users read or write it than one of mode reference: only the
// group's and others' read and write bits count (a FAT mount gives every file execute bits).
bool noMoreReadableThan(mode_t mode, mode_t reference) { return (mode & 0066 & ~reference) == 0; }

// Whether the file open as fd begins with the first size bytes of from: false where it does not or
// where either cannot be read.
bool beginsWith(int fd, int from, std::uint64_t size) {
    std::vector<char> a(1 << 16), b(1 << 16);
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(a.size(), size - at));
        if (::pread(fd, a.data(), step, static_cast<off_t>(at)) != static_cast<ssize_t>(step) ||
            ::pread(from, b.data(), step, static_cast<off_t>(at)) != static_cast<ssize_t>(step) ||
            std::memcmp(a.data(), b.data(), step) != 0)
            return false;
        at += step;
    }
    return true;
}

// The restore copies beside target: the name of one carries the device and inode of the file it
// was made for, whatever name led to that file then (another link of it may have).
struct RestoreCopies {
    std::vector<std::string> forFile;  // the file's own, under any name
    std::vector<std::string> stale;    // under target's name, for a file no longer there
};

RestoreCopies restoreCopiesOf(const std::string& target, const struct stat* file) {
    static constexpr std::string_view marker = ".agendum-restore";
    const std::string directory = directoryOf(target);
    const std::string prefix = restorePrefixFor(target);
    const std::string suffix =
        file != nullptr ? std::string(marker) + "." + std::to_string(file->st_dev) + "." + std::to_string(file->st_ino)
                        : std::string();
    RestoreCopies copies;
    if (DIR* folder = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view name = entry->d_name;
            if (name.find(marker) == std::string_view::npos) continue;
            if (!suffix.empty() && name.ends_with(suffix)) {
                copies.forFile.push_back(joinPath(directory, name));
            } else if (name == prefix || (name.starts_with(prefix) && name[prefix.size()] == '.')) {
                copies.stale.push_back(joinPath(directory, name));
            }
        }
        ::closedir(folder);
    }
    std::sort(copies.forFile.begin(), copies.forFile.end());
    // A copy beside another name of the file, in another folder: the file itself names it.
    if (file != nullptr) {
        char pointed[4096];
        const ssize_t length = ::getxattr(target.c_str(), restorePointer, pointed, sizeof pointed);
        const std::string copy = length > 0 ? std::string(pointed, static_cast<std::size_t>(length)) : std::string();
        if (copy.ends_with(suffix) && baseNameOf(copy).starts_with(".") &&
            std::find(copies.forFile.begin(), copies.forFile.end(), copy) == copies.forFile.end() &&
            directoryOf(copy) != directory)
            copies.forFile.push_back(copy);
    }
    return copies;
}

// A copy touched before every step that writes the file: a file changed after its last touch (by
// more than a step takes) was changed by another program since the update stopped.
void touch(int fd) { ::futimens(fd, nullptr); }
bool changedSince(const struct stat& file, const struct stat& copy) {
    constexpr long stepSeconds = 2;
    return file.st_ctim.tv_sec > copy.st_mtim.tv_sec + stepSeconds;
}

// The first size bytes of from written over the file open as to, which keeps its inode, names
// and attributes, cut to that length and synced. A restore copy of these bytes open as copy (or
// -1) is touched before every step.
void overwriteWith(int from, std::uint64_t size, const Descriptor& to, const std::string& target, int copy) {
    std::vector<char> buffer(1 << 20);
    std::uint64_t at = 0;
    while (at < size) {
        const ssize_t got = ::pread(from, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - at),
                                    static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failFor(errno, Purpose::Reading, target);
        if (got == 0) break;
        if (copy >= 0) touch(copy);
        writeAll(to.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)), target);
        at += static_cast<std::uint64_t>(got);
    }
    if (copy >= 0) touch(copy);
    if (::ftruncate(to.get(), static_cast<off_t>(at)) != 0) failFor(errno, Purpose::Writing, target);
    if (::fsync(to.get()) != 0 && errno != EINVAL) failFor(errno, Purpose::Writing, target);
}

// Removes the restore copy at restore, the file being up to date, and makes that durable.
void removeRestoreCopy(const std::string& restore, const std::string& target) {
    // First: a pointer to no copy is nothing, a copy that nothing points to is found only from its
    // own folder.
    ::removexattr(target.c_str(), restorePointer);
    if (::unlink(restore.c_str()) != 0 && errno != ENOENT)
        failFor(errno, target,
                "the file was updated, but the copy of its new version, " + baseNameOf(restore) +
                    ", could not be removed; the next start sees that the file holds its bytes and removes it");
    if (const int error = syncDirectory(directoryOf(restore)))
        failFor(error, target,
                "the file was updated, but the removal of " + baseNameOf(restore) +
                    " could not be made durable (its folder's sync failed)");
}

std::string currentFolder() {
    char path[4096];
    return ::getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string(".");
}

// How a file made nameless with O_TMPFILE can be given a name: through its own descriptor where
// the kernel lets the program that opened it (Linux 6.10 and later, or one that may read every
// folder), else through /proc/self/fd, which a chroot or a container may lack; or not at all.
enum class Naming { None, ThroughDescriptor, ThroughProc };

Naming namingOf(int fd) {
    // The name "/" always exists: where a link through the descriptor is allowed, the call fails
    // on that name (EEXIST) and makes none; where it is not, it fails before (ENOENT).
    if (::linkat(fd, "", AT_FDCWD, "/", AT_EMPTY_PATH) != 0 && errno == EEXIST) return Naming::ThroughDescriptor;
    struct stat through {}, direct {};
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const bool procNamesIt = ::stat(self.c_str(), &through) == 0 && ::fstat(fd, &direct) == 0 &&
                             through.st_dev == direct.st_dev && through.st_ino == direct.st_ino;
    return procNamesIt ? Naming::ThroughProc : Naming::None;
}

// The new bytes in a file of their own beside the target: a nameless one where the file system
// has them and /proc can name them, so that a killed pass leaves nothing, else one under the tied
// staging name.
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
        if (!restoreName_.empty() && !committed_) ::unlink(restoreName_.c_str());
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
    // What takes time (the file's attributes, the sync, the name) comes first; the last check that
    // the file is as it was staged for is followed at once by the rename, or by the overwrite.
    void commit() override {
        if (creationError_) throw *creationError_;
        // What was taken beyond the bytes written is given back. The file's bytes are the same
        // whether or not that succeeds, so a failure changes nothing else.
        if (preallocated_ && ::ftruncate(fd_.get(), static_cast<off_t>(written_)) != 0) preallocated_ = false;
        if (isWriteProtected(target_)) failWriteProtected(target_);
        if (original_ && !takeAttributesOf(*original_)) {
            updateInPlace(*original_);
            return;
        }
        if (::fsync(fd_.get()) != 0) failFor(errno, Purpose::Writing, target_);
        nameAs(stagingName_);
        // Another program saved the file meanwhile (an editor, in its place or over it): it stays.
        struct stat now {};
        const bool exists = ::stat(target_.c_str(), &now) == 0;
        if (exists != original_.has_value() || (exists && !sameVersion(now, *original_))) failChangedMeanwhile(target_);
        if (::rename(stagingName_.c_str(), target_.c_str()) != 0) failFor(errno, Purpose::Writing, target_);
        committed_ = true;
        fd_.reset();
        if (const int error = syncDirectory(directory_))
            failFor(error, target_,
                    "the new version is in its place, but its folder could not be synced: a crash of the machine "
                    "could still bring back the old one");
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
        if (fd >= 0) naming_ = namingOf(fd);
        if (fd >= 0 && naming_ == Naming::None) {
            ::close(fd);
            fd = -1;
            errno = EOPNOTSUPP;
        }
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
    // bytes (more than one link). What it has already (a file system of fixed owners and modes)
    // is not asked for again.
    bool takeAttributesOf(const struct stat& original) {
        const int fd = fd_.get();
        if (original.st_nlink != 1 || !(original.st_uid == ::geteuid() || ::geteuid() == 0)) return false;
        struct stat staged {};
        if (::fstat(fd, &staged) != 0) return false;
        if ((staged.st_uid != original.st_uid || staged.st_gid != original.st_gid) &&
            ::fchown(fd, original.st_uid, original.st_gid) != 0)
            return false;
        if ((staged.st_mode & 07777) != (original.st_mode & 07777) && ::fchmod(fd, original.st_mode & 07777) != 0)
            return false;
        if (!copyExtendedAttributes(target_, fd)) return false;
        return ::fstat(fd, &staged) == 0 && staged.st_uid == original.st_uid && staged.st_gid == original.st_gid &&
               (staged.st_mode & 07777) == (original.st_mode & 07777);
    }

    // The synced copy goes under the restore name first, then its bytes over the file itself; a
    // pass killed in between leaves the copy, which the next lock on the file copies in again.
    void updateInPlace(const struct stat& original) {
        const int fd = fd_.get();
        // The copy is the user's alone, as it was made: the attempt to take the file's attributes
        // may have widened it.
        if (::fchmod(fd, static_cast<mode_t>(permissionBits() & 0600)) != 0) {
            const int error = errno;
            struct stat copy {};
            if (::fstat(fd, &copy) != 0 || !noMoreReadableThan(copy.st_mode, original.st_mode))
                failFor(error, target_,
                        "the copy of its new version could not be made as private as the file, so the file was "
                        "not changed");
        }
        if (::fsync(fd) != 0) failFor(errno, Purpose::Writing, target_);
        const std::string restore = restoreNameFor(target_, original);
        nameAs(restore);
        restoreName_ = restore;
        if (const int error = syncDirectory(directory_))
            failFor(error, target_,
                    "the copy of its new version could not be made durable (its folder's sync failed), so the file "
                    "was not changed");
        // The last check: from here the copy stays until the file holds its bytes.
        const Descriptor to = openInPlace(target_, &original);
        committed_ = true;
        // Where the file system has no extended attributes, the copy is found from its folder only.
        if (original.st_nlink > 1) {
            touch(fd);  // the attribute changes the file: not a change by another program
            const std::string absolute = restore.starts_with("/") ? restore : joinPath(currentFolder(), restore);
            ::fsetxattr(to.get(), restorePointer, absolute.data(), absolute.size(), 0);
        }
        overwriteWith(fd, written_, to, target_, fd);
        removeRestoreCopy(restore, target_);
    }

    // Gives the staged file the name (a leftover of a killed pass under it is replaced).
    void nameAs(const std::string& name) {
        if (named_) {
            if (name != stagingName_ && ::rename(stagingName_.c_str(), name.c_str()) != 0)
                failFor(errno, Purpose::Writing, name);
            named_ = name == stagingName_;
            return;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        const auto link = [&] {
            return naming_ == Naming::ThroughDescriptor
                       ? ::linkat(fd_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH)
                       : ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        };
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (link() == 0) {
                named_ = name == stagingName_;
                return;
            }
            if (errno != EEXIST) break;
            ::unlink(name.c_str());
        }
        failFor(errno, Purpose::Writing, name);
    }

    std::string target_;
    std::string directory_;
    std::string stagingName_;
    std::string restoreName_;
    std::optional<struct stat> original_;
    unsigned newFileBits_ = 0666;
    std::optional<RunError> creationError_;
    Descriptor fd_;
    Naming naming_ = Naming::None;
    bool named_ = false;
    bool committed_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t writebackFrom_ = 0;
    bool preallocated_ = false;
};

// The user's own copy at restore, made for file at target, open as copy: applied where the file
// is still as the interrupted update left it, removed where the file holds its bytes already.
void finishFrom(const std::string& target, const struct stat& file, const std::string& restore, const Descriptor& copy,
                const struct stat& copyStatus) {
    const Descriptor to = openInPlace(target, &file);
    const std::uint64_t size = static_cast<std::uint64_t>(copyStatus.st_size);
    // The update was done and only its copy was left (its removal failed, or a kill came before
    // it), with or without lines added since.
    const Descriptor reader(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat read {};
    if (static_cast<std::uint64_t>(file.st_size) >= size && reader.get() >= 0 && ::fstat(reader.get(), &read) == 0 &&
        read.st_ino == file.st_ino && read.st_dev == file.st_dev && beginsWith(reader.get(), copy.get(), size)) {
        removeRestoreCopy(restore, target);
        return;
    }
    if (changedSince(file, copyStatus))
        fail(ErrorNumber::PathFileAccessError,
             target +
                 ": an update of AGENDUM was interrupted and the file was changed since; the new version of "
                 "that update is in " +
                 baseNameOf(restore) +
                 ": compare the two, keep what is wanted and remove the copy. Nothing was written");
    overwriteWith(copy.get(), size, to, target, copy.get());
    removeRestoreCopy(restore, target);
}

}  // namespace

void finishInterruptedUpdate(const std::string& path, std::vector<std::string>& notes) {
    const std::string target = followLinks(path);
    const std::string staging = stagingNameFor(target);
    struct stat status {};
    if (::lstat(staging.c_str(), &status) == 0 && status.st_uid == ::geteuid()) ::unlink(staging.c_str());
    struct stat file {};
    const bool exists = ::stat(target.c_str(), &file) == 0;
    const RestoreCopies copies = restoreCopiesOf(target, exists ? &file : nullptr);
    bool removed = false;
    for (const std::string& stale : copies.stale)
        if (::lstat(stale.c_str(), &status) == 0 && status.st_uid == ::geteuid() && ::unlink(stale.c_str()) == 0)
            removed = true;
    // Only stale copies went: nothing is lost if they come back, so a failed sync is no fault.
    if (removed) static_cast<void>(syncDirectory(directoryOf(target)));
    std::vector<std::pair<dev_t, ino_t>> seen;  // a copy found from its folder and through the file
    for (const std::string& restore : copies.forFile) {
        if (::lstat(restore.c_str(), &status) != 0) continue;
        const std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
        if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
        seen.push_back(identity);
        // Anyone who may create files in the folder could plant a copy: one of neither the user
        // nor the file's owner is no update of theirs, and must not stop every later start.
        if (!trustedOwner(status.st_uid) && status.st_uid != file.st_uid) {
            notes.push_back(restore + " belongs to user " + std::to_string(status.st_uid) +
                            ", neither to you nor to the file's owner; it was ignored (remove it if it is not wanted)");
            continue;
        }
        const Descriptor copy(::open(restore.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (copy.get() < 0 && errno == ENOENT) continue;
        if (copy.get() < 0 && errno != EACCES && errno != EPERM && errno != ELOOP)
            failFor(errno, Purpose::Reading, restore);
        // A copy with more names could be any file.
        if (copy.get() < 0 || ::fstat(copy.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
            !trustedOwner(status.st_uid))
            fail(ErrorNumber::PathFileAccessError, target + ": an interrupted update by another user is pending (" +
                                                       baseNameOf(restore) + "); the file was not changed");
        finishFrom(target, file, restore, copy, status);
        if (::stat(target.c_str(), &file) != 0) return;
    }
}

std::unique_ptr<StagedFile> stageFor(std::string target) { return std::make_unique<LinuxStaged>(std::move(target)); }

}  // namespace agendum
