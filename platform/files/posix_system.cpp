#include "platform/files/posix_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/files/dos_names.h"
#include "platform/run_error.h"
#include "platform/terminal/signals.h"

namespace agendum {

namespace {

std::string joinPath(const std::string& directory, std::string_view component) {
    if (directory.empty()) return std::string(component);
    if (directory.back() == '/') return directory + std::string(component);
    return directory + "/" + std::string(component);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

enum class Purpose { Reading, Writing };

// The run's error number for errno: reading refusals are 70, refusals to change a file 75. The
// detail names the path and the system's reason.
[[noreturn]] void failFor(int error, Purpose purpose, const std::string& path) {
    std::string detail = path + ": " + std::strerror(error);
    switch (error) {
    case ENOENT:
        fail(isDirectory(directoryOf(path)) ? ErrorNumber::FileNotFound : ErrorNumber::PathNotFound,
             std::move(detail));
    case ENOTDIR: case ELOOP: fail(ErrorNumber::PathNotFound, std::move(detail));
    case EACCES: case EPERM: case EROFS:
        fail(purpose == Purpose::Reading ? ErrorNumber::PermissionDenied : ErrorNumber::PathFileAccessError,
             std::move(detail));
    case ENOSPC: case EDQUOT: case EFBIG: fail(ErrorNumber::DiskFull, std::move(detail));
    case EMFILE: case ENFILE: fail(ErrorNumber::TooManyFiles, std::move(detail));
    case ENAMETOOLONG: case EINVAL: case EILSEQ: fail(ErrorNumber::BadFileName, std::move(detail));
    case EISDIR: case EBUSY: case ETXTBSY: case EEXIST: fail(ErrorNumber::PathFileAccessError, std::move(detail));
    default: fail(ErrorNumber::DeviceIoError, std::move(detail));
    }
}

[[noreturn]] void failWriteProtected(const std::string& path) {
    fail(ErrorNumber::PathFileAccessError, path + ": the file is write-protected");
}

// Read-only as DOS knows it: no write bit at all, or the system refuses writing (also to root,
// for an immutable file or a read-only mount).
bool isWriteProtected(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    if ((status.st_mode & 0222) == 0) return true;
    return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            failFor(errno, Purpose::Writing, path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

class PosixFile : public SystemFile {
public:
    PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    std::size_t readBytes(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t got = ::read(fd_.get(), buffer, size);
            if (got >= 0) return static_cast<std::size_t>(got);
            // A file that may only be written: it shows no Ctrl-Z to an append.
            if (errno == EBADF) return 0;
            if (errno != EINTR) failFor(errno, Purpose::Reading, path_);
        }
    }
    void writeBytes(std::string_view bytes) override { writeAll(fd_.get(), bytes, path_); }
    std::uint64_t fileSize() override {
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) failFor(errno, Purpose::Reading, path_);
        return static_cast<std::uint64_t>(status.st_size);
    }
    void seekTo(std::uint64_t offset) override {
        if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) failFor(errno, Purpose::Reading, path_);
    }
    void truncateAt(std::uint64_t offset) override {
        if (::ftruncate(fd_.get(), static_cast<off_t>(offset)) != 0) failFor(errno, Purpose::Writing, path_);
    }
    void syncToDisk() override {
        if (::fsync(fd_.get()) != 0 && errno != EINVAL) failFor(errno, Purpose::Writing, path_);
    }

private:
    Descriptor fd_;
    std::string path_;
};

// The file a symbolic link finally points at; the path itself when it is no link.
std::string followLinks(std::string path) {
    for (int depth = 0; depth < 40; ++depth) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0) return path;
        const std::string link(target, static_cast<std::size_t>(length));
        path = link.front() == '/' ? link : joinPath(directoryOf(path), link);
    }
    return path;
}

void syncDirectory(const std::string& directory) {
    const Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// Root's files are trusted as the user's own: root may read and write them anyway.
bool trustedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// The kernel's rule for a symbolic link in a world-writable sticky folder, such as a shared /tmp,
// where any user may plant one: it is followed only when it is the user's own, root's or the
// folder's owner's. Applied here to every link on the way to path, whether the machine enforces
// the rule or not, so that a link of another user never leads a read or a write to a file the
// user may reach but did not name. The path walked, each link on the way replaced by where it
// leads, or nothing where the walk gave up (too many links): the kernel then reports.
std::optional<std::string> refusePlantedLinks(const std::string& path) {
    std::string reached = !path.empty() && path.front() == '/' ? "/" : "";
    std::vector<std::string> rest;  // the components still to walk, the next one last
    const auto pushComponents = [&rest](std::string_view name) {
        std::vector<std::string> components;
        for (std::size_t at = 0; at <= name.size();) {
            const std::size_t slash = std::min(name.find('/', at), name.size());
            if (slash > at) components.emplace_back(name.substr(at, slash - at));
            at = slash + 1;
        }
        rest.insert(rest.end(), components.rbegin(), components.rend());
    };
    pushComponents(path);
    for (int links = 0; !rest.empty();) {
        const std::string component = std::move(rest.back());
        rest.pop_back();
        const std::string next = joinPath(reached, component);
        struct stat entry {};
        if (component == "." || component == ".." || ::lstat(next.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) {
            reached = next;  // a missing entry or any error is the opening's to report
            continue;
        }
        struct stat folder {};
        if (::stat(reached.empty() ? "." : reached.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
            (folder.st_mode & S_IWOTH) && !trustedOwner(entry.st_uid) && entry.st_uid != folder.st_uid)
            fail(ErrorNumber::PathFileAccessError,
                 next + ": a symbolic link of another user in a folder that all may write; it was not followed and "
                        "nothing was written");
        char target[PATH_MAX];
        const ssize_t length = ::readlink(next.c_str(), target, sizeof target - 1);
        if (length <= 0) {
            reached = next;  // gone since the lstat: no link is followed there when opening
            continue;
        }
        if (++links > 40) return std::nullopt;
        if (target[0] == '/') reached = "/";
        pushComponents(std::string_view(target, static_cast<std::size_t>(length)));
    }
    return reached.empty() ? "." : reached;
}

// Opens a path that refusePlantedLinks walked (walked) or gave up on (path), following no link
// on a walked one: a link that another user put in place of an entry since the walk fails the
// opening instead of leading it elsewhere.
int openChecked(const std::string& path, const std::optional<std::string>& walked, int flags, mode_t mode,
                Purpose purpose) {
    if (!walked) return ::open(path.c_str(), flags, mode);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, walked->c_str(), &how, sizeof how));
    // A kernel without openat2, or a filter that refuses it: the last component at least.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = ::open(walked->c_str(), flags | O_NOFOLLOW, mode);
    if (fd < 0 && errno == ELOOP)
        fail(ErrorNumber::PathFileAccessError,
             path + ": a symbolic link was put on the way to the file while it was opened; " +
                 (purpose == Purpose::Reading ? "it was not read" : "nothing was written"));
    return fd;
}

std::string baseNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// The bits that the umask takes from a file that the program creates.
mode_t creationMask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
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

// Under the lock on target: an update in place that a killed AGENDUM left unfinished is done again
// from its synced copy, and a staging left under the tied name is removed. A copy that is not the
// user's own (nor root's) is never applied, and the file, half updated, is not written either.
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

// The new bytes in a file of their own beside the target: a nameless one where the file system
// has them, so that a killed pass leaves nothing, else one under the tied staging name.
class PosixStaged : public StagedFile {
public:
    explicit PosixStaged(std::string target)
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
    ~PosixStaged() override {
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
    static constexpr std::uint64_t writebackStep = 8 << 20;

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
};

// Refuses, as the file at path, what the scratch file must never be: a link, a pipe or device,
// a file of more than one name or another user's file.
void refuseAsScratch(const struct stat& status, const std::string& path) {
    if (S_ISLNK(status.st_mode) || !trustedOwner(status.st_uid))
        fail(ErrorNumber::PathFileAccessError,
             path + ": a link, a pipe or another user's file, not a scratch file of the user's own; nothing was written");
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1)
        fail(ErrorNumber::PathFileAccessError,
             path + ": not an ordinary file of the user's own with one name; nothing was written");
}

// Whether a file of this status may hold bytes that only readers (of allowed bits, and group)
// may read: a file of another group than theirs has no group bits.
bool readableOnlyBy(const struct stat& status, mode_t allowed, const std::optional<unsigned>& group) {
    if ((status.st_mode & 0777 & ~allowed) != 0) return false;
    return !group || status.st_gid == *group || (status.st_mode & 0070) == 0;
}

// The scratch file, opened in place for overwriting without following a link; see FileAccess.
std::unique_ptr<SystemFile> openForOverwrite(const std::string& path, const FileReaders& readers) {
    // The owner's write bit exposes nothing, and a write-protected reminder file is refused at
    // the rewrite, not here.
    const mode_t allowed = static_cast<mode_t>((readers.permissionBits & 0666) | 0200);
    // A new file takes the group of a folder with the set-group-ID bit, which need not be the
    // readers' group: it is created without group bits, which it gets once its group is theirs.
    const mode_t created = readers.group ? allowed & ~0070 : allowed;
    // Without waiting: a named pipe would hold the open until some program read it.
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, created);
        const bool createdNow = fd >= 0;
        if (!createdNow && errno == EEXIST && attempt == 0) {
            fd = ::open(path.c_str(), flags);
            if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile: created next time
        }
        if (fd < 0) {
            const int error = errno;
            struct stat entry {};
            if (error == ELOOP || error == ENXIO || error == EEXIST) entry.st_mode = S_IFLNK;
            else if (::lstat(path.c_str(), &entry) != 0) failFor(error, Purpose::Writing, path);
            refuseAsScratch(entry, path);
            failFor(error, Purpose::Writing, path);
        }
        auto file = std::make_unique<PosixFile>(fd, path);
        struct stat status {};
        if (::fstat(fd, &status) != 0) failFor(errno, Purpose::Writing, path);
        refuseAsScratch(status, path);
        if ((status.st_mode & 0222) == 0) failWriteProtected(path);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (createdNow && readers.group) {
            // No one else has opened it yet.
            const bool theirGroup = status.st_gid == *readers.group ||
                                    (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(*readers.group)) == 0 &&
                                     ::fstat(fd, &status) == 0 && status.st_gid == *readers.group);
            const mode_t groupBits = allowed & 0070 & ~creationMask();
            if (theirGroup && groupBits != 0 && ::fchmod(fd, (status.st_mode & 0777) | groupBits) != 0)
                failFor(errno, Purpose::Writing, path);
        }
        if (readableOnlyBy(status, allowed, readers.group)) return file;
        // Readable more widely than the reminder file: a new file takes its place, so that no one
        // who opened the old one reads what is written now.
        if (::unlink(path.c_str()) != 0) failFor(errno, Purpose::Writing, path);
    }
    fail(ErrorNumber::PathFileAccessError, path + ": put back at once by another program");
}

class PosixLock : public FileLock {
public:
    explicit PosixLock(int fd) : fd_(fd) {}

private:
    Descriptor fd_;  // closing it releases the lock
};

}  // namespace

PosixSystem::PosixSystem(int argc, char** argv) {
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) joined += ' ';
        joined += argv[i];
    }
    const std::size_t start = std::min(joined.find_first_not_of(' '), joined.size());
    for (char c : std::string_view(joined).substr(start))
        commandLine_ += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string PosixSystem::dateText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    return text;
}

std::string PosixSystem::commandLineText() { return commandLine_; }

float PosixSystem::clockSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    const long hundredths =
        ((local.tm_hour * 60L + local.tm_min) * 60L + local.tm_sec) * 100L + now.tv_nsec / 10000000L;
    return static_cast<float>(hundredths) / 100.0f;
}

std::string PosixSystem::resolveName(std::string_view name, NameMatch last) {
    std::string path = !name.empty() && name.front() == '/' ? "/" : "";
    std::size_t position = 0;
    while (position < name.size()) {
        const std::size_t slash = std::min(name.find('/', position), name.size());
        const std::string_view component = name.substr(position, slash - position);
        const std::size_t next = slash + 1;
        if (component.empty()) {
            position = next;
            continue;
        }
        const std::string exact = joinPath(path, component);
        if (component == "." || component == "..") {
            path = exact;
            position = next;
            continue;
        }
        const bool ownOnly = last == NameMatch::OwnFile && name.find_first_not_of('/', slash) == std::string_view::npos;
        const auto acceptable = [ownOnly](uid_t owner) { return ownOnly ? owner == ::geteuid() : trustedOwner(owner); };
        struct stat status {};
        const bool exactExists = ::lstat(exact.c_str(), &status) == 0;
        if (exactExists && acceptable(status.st_uid)) {
            path = exact;
            position = next;
            continue;
        }
        // Every entry that matches without regard to case, ranked: the user's own before another
        // user's (whom a planted twin must not serve), then the exact spelling, then byte order,
        // so that the choice does not depend on the order of the directory.
        std::string match;
        std::tuple<bool, bool, std::string> best;
        if (DIR* directory = ::opendir(path.empty() ? "." : path.c_str())) {
            while (const dirent* entry = ::readdir(directory)) {
                const std::string_view entryName = entry->d_name;
                if (!sameLetters(entryName, component)) continue;
                struct stat entryStatus {};
                if (::lstat(joinPath(path, entryName).c_str(), &entryStatus) != 0) continue;
                const bool own = acceptable(entryStatus.st_uid);
                if (ownOnly && !own) continue;
                std::tuple<bool, bool, std::string> rank{!own, entryName != component, std::string(entryName)};
                if (match.empty() || rank < best) {
                    match = entryName;
                    best = std::move(rank);
                }
            }
            ::closedir(directory);
        }
        if (match.empty() && exactExists) match = component;
        if (match.empty()) {
            // Nothing matches: the rest of the name stays as given.
            path = joinPath(path, name.substr(position));
            break;
        }
        path = joinPath(path, match);
        position = next;
    }
    return path;
}

std::unique_ptr<SystemFile> PosixSystem::openSystemFile(std::string_view name, FileAccess access,
                                                        const FileReaders& readers) {
    if (access == FileAccess::Overwrite) {
        const std::string path = resolveName(name, NameMatch::OwnFile);
        refusePlantedLinks(path);
        return openForOverwrite(path, readers);
    }
    const std::string path = resolveName(name);
    const std::optional<std::string> walked = refusePlantedLinks(path);
    int fd;
    if (access == FileAccess::Read) {
        // Without waiting: a named pipe would hold the open until some program wrote to it.
        fd = openChecked(path, walked, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0, Purpose::Reading);
        if (fd < 0) failFor(errno, Purpose::Reading, path);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        if (isWriteProtected(path)) failWriteProtected(path);
        // Read as well: appending looks for a Ctrl-Z near the end.
        fd = openChecked(path, walked, O_RDWR | O_CREAT | O_CLOEXEC, 0666, Purpose::Writing);
        if (fd < 0 && errno == EACCES) fd = openChecked(path, walked, O_WRONLY | O_CREAT | O_CLOEXEC, 0666, Purpose::Writing);
        if (fd < 0) failFor(errno, Purpose::Writing, path);
    }
    auto file = std::make_unique<PosixFile>(fd, path);
    // Only an ordinary file holds lines: a directory, a pipe or a device that never ends is refused.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && !S_ISREG(status.st_mode))
        fail(ErrorNumber::PathFileAccessError, path + ": not an ordinary file");
    return file;
}

bool PosixSystem::sameFile(std::string_view resolvedA, std::string_view resolvedB) {
    if (resolvedA == resolvedB) return true;
    struct stat a {}, b {};
    return ::stat(std::string(resolvedA).c_str(), &a) == 0 && ::stat(std::string(resolvedB).c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void PosixSystem::checkOverwritable(std::string_view name) {
    const std::string path = resolveName(name, NameMatch::OwnFile);
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) refuseAsScratch(status, path);
}

void PosixSystem::checkReplaceable(std::string_view name) {
    const std::string path = resolveName(name);
    refusePlantedLinks(path);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) failFor(errno, Purpose::Writing, path);
    if (isWriteProtected(path)) failWriteProtected(path);
}

std::unique_ptr<StagedFile> PosixSystem::stageReplacement(std::string_view name) {
    // The file that the walked path names: a link put on the way since the walk is not followed.
    const std::string path = resolveName(name);
    const std::optional<std::string> walked = refusePlantedLinks(path);
    return std::make_unique<PosixStaged>(walked ? *walked : followLinks(path));
}

std::unique_ptr<FileLock> PosixSystem::lockFile(std::string_view name, const std::function<void()>& onWait) {
    using namespace std::chrono_literals;
    const std::string path = resolveName(name);
    refusePlantedLinks(path);
    bool told = false;
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Nothing to lock: opening the file will give the reason.
        if (fd < 0) return std::make_unique<PosixLock>(-1);
        auto lock = std::make_unique<PosixLock>(fd);
        const auto noticeAt = std::chrono::steady_clock::now() + 300ms;
        // Tried in short steps of a pause that a Ctrl-C typed, SIGINT, SIGTERM or SIGHUP end.
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return lock;  // a file system without locks
            if (!told && std::chrono::steady_clock::now() >= noticeAt) {
                onWait();
                told = true;
            }
            pauseUntil(std::chrono::steady_clock::now() + (told ? 50ms : 10ms));
        }
        // A rewrite may have renamed a new file over the name while this one waited.
        struct stat locked {}, current {};
        if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &current) == 0 && locked.st_dev == current.st_dev &&
            locked.st_ino == current.st_ino) {
            finishInterruptedUpdate(path);
            return lock;
        }
    }
}

}  // namespace agendum
