/*
 * Turns paths into descriptors without being led elsewhere by links, and turns errno into the
 * run's errors. A path goes through refusePlantedLinks first, which resolves its links one at a
 * time; the result goes to openChecked, which lets the kernel follow no link on it. The other
 * helpers split and join paths, write, sync folders and pick the error number for a failed call.
 * Nothing is remembered between calls, though creationMask changes the process's umask for a
 * moment.
 */
#include "platform/files/linux_support.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/run_error.h"

namespace agendum {

namespace {

bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string joinPath(const std::string& directory, std::string_view component) {
    // An empty directory stands for the start of a relative path: a slash put before "notes" would
    // make it "/notes".
    if (directory.empty()) return std::string(component);
    if (directory.back() == '/') return directory + std::string(component);
    return directory + "/" + std::string(component);
}

std::string directoryOf(const std::string& path) {
    // "a/b" gives "a", "b" gives "." and "/b" gives "/", so the result can always be handed to
    // stat or open.
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

ErrorNumber errorNumberFor(int error, Purpose purpose, const std::string& path) {
    switch (error) {
    // ENOENT does not tell whether the file or its folder is missing, so the folder is looked up.
    // That lookup may change errno, which does no harm: error is a copy.
    case ENOENT: return isDirectory(directoryOf(path)) ? ErrorNumber::FileNotFound : ErrorNumber::PathNotFound;
    case ENOTDIR: case ELOOP: return ErrorNumber::PathNotFound;
    case EACCES: case EPERM: case EROFS:
        return purpose == Purpose::Reading ? ErrorNumber::PermissionDenied : ErrorNumber::PathFileAccessError;
    case ENOSPC: case EDQUOT: case EFBIG: return ErrorNumber::DiskFull;
    case EMFILE: case ENFILE: return ErrorNumber::TooManyFiles;
    case ENAMETOOLONG: case EINVAL: case EILSEQ: return ErrorNumber::BadFileName;
    case EISDIR: case EBUSY: case ETXTBSY: case EEXIST: return ErrorNumber::PathFileAccessError;
    default: return ErrorNumber::DeviceIoError;
    }
}

[[noreturn]] void failFor(int error, Purpose purpose, const std::string& path) {
    fail(errorNumberFor(error, purpose, path), path + ": " + std::strerror(error));
}

[[noreturn]] void failFor(int error, const std::string& path, const std::string& words) {
    fail(errorNumberFor(error, Purpose::Writing, path), path + ": " + words + " (" + std::strerror(error) + ")");
}

[[noreturn]] void failWriteProtected(const std::string& path) {
    fail(ErrorNumber::PathFileAccessError, path + ": the file is write-protected");
}

bool isWriteProtected(const std::string& path) {
    struct stat status {};
    // A missing file is not write-protected, so an append may still go on to create it.
    if (::stat(path.c_str(), &status) != 0) return false;
    // Tested before access, which lets root write a file without any write bit.
    if ((status.st_mode & 0222) == 0) return true;
    return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
}

void Descriptor::reset(int fd) {
    // The old descriptor is closed first, so fd must not be the one already held.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        // A write may take only part: of 10 bytes with 4 taken, the next round offers the last 6.
        // EINTR means that none were taken, so the same bytes are offered again.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            failFor(errno, Purpose::Writing, path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string followLinks(std::string path) {
    for (int depth = 0; depth < 40; ++depth) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        // readlink fails on anything but a link, which is how the chain normally ends. Only the
        // last component is followed here; links among the folders are left to the kernel.
        if (length < 0) return path;
        const std::string link(target, static_cast<std::size_t>(length));
        path = link.front() == '/' ? link : joinPath(directoryOf(path), link);
    }
    return path;
}

int syncDirectory(const std::string& directory) {
    const Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder the user may not read cannot be opened to be synced; nor can a file system that
    // has nothing to sync for a folder.
    if (fd.get() < 0 || ::fsync(fd.get()) == 0 || errno == EINVAL || errno == EROFS) return 0;
    // The value is copied before fd closes, so the close cannot change it.
    return errno;
}

bool trustedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// Keeps the part already walked in reached and the components to come in rest. With l a link to
// "../b", "/a/l/f" stops at l with reached "/a"; "..", "b" and "f" are then walked, giving
// "/a/../b/f". The ".." stays in the path for the kernel to resolve.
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
        // Pushed in reverse, so that pop_back takes a link's components in order and before what
        // followed the link.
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
        // In a root-owned folder of mode 1777, user 1000 is refused a link of user 1001, but not
        // one of their own or root's.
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
        // Counts links, not components, so a deep path passes while links that lead in a circle
        // end the walk.
        if (++links > 40) return std::nullopt;
        // A relative target goes on from reached, which is still the folder that holds the link.
        if (target[0] == '/') reached = "/";
        pushComponents(std::string_view(target, static_cast<std::size_t>(length)));
    }
    return reached.empty() ? "." : reached;
}

int openChecked(const std::string& path, const std::optional<std::string>& walked, int flags, mode_t mode,
                Purpose purpose) {
    if (!walked) return ::open(path.c_str(), flags, mode);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    // openat2 rejects a mode given without O_CREAT, where open ignores it.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, walked->c_str(), &how, sizeof how));
    // A kernel without openat2, or a filter that refuses it: the last component at least.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = ::open(walked->c_str(), flags | O_NOFOLLOW, mode);
    // The walk left no link in this path, so ELOOP means one appeared since. Other failures return
    // -1 with errno kept for the caller.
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

mode_t creationMask() {
    // The mask can be read only by setting it, so it is put back at once. It belongs to the whole
    // process: no other thread may create files meanwhile.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace agendum
