#include "platform/files/posix_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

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
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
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

void syncDirectory(const std::string& directory) {
    const Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// Written to a temporary file in the target's own directory, then renamed over the target.
class PosixStaged : public StagedFile {
public:
    PosixStaged(std::string target, std::string temporary, int fd)
        : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}
    ~PosixStaged() override {
        if (!committed_) {
            fd_.reset();
            ::unlink(temporary_.c_str());
        }
    }
    // Failures name the file that the copy is to replace.
    void writeBytes(std::string_view bytes) override { writeAll(fd_.get(), bytes, target_); }
    void commit() override {
        if (isWriteProtected(target_)) failWriteProtected(target_);
        if (::fsync(fd_.get()) != 0) failFor(errno, Purpose::Writing, target_);
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) failFor(errno, Purpose::Writing, target_);
        committed_ = true;
        fd_.reset();
        syncDirectory(directoryOf(target_));
    }

private:
    std::string target_;
    std::string temporary_;
    Descriptor fd_;
    bool committed_ = false;
};

class PosixLock : public FileLock {
public:
    explicit PosixLock(int fd) : fd_(fd) {}

private:
    Descriptor fd_;  // closing it releases the lock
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

std::string PosixSystem::resolveName(std::string_view name) {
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
        struct stat status {};
        if (component == "." || component == ".." || ::lstat(exact.c_str(), &status) == 0) {
            path = exact;
            position = next;
            continue;
        }
        std::string match;
        if (DIR* directory = ::opendir(path.empty() ? "." : path.c_str())) {
            while (const dirent* entry = ::readdir(directory)) {
                const std::string_view entryName = entry->d_name;
                // The first in byte order, so that the choice does not depend on the directory.
                if (sameLetters(entryName, component) && (match.empty() || entryName < match)) match = entryName;
            }
            ::closedir(directory);
        }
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

std::unique_ptr<SystemFile> PosixSystem::openSystemFile(std::string_view name, FileAccess access) {
    const std::string path = resolveName(name);
    int fd;
    if (access == FileAccess::Read) {
        // Without waiting: a named pipe would hold the open until some program wrote to it.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) failFor(errno, Purpose::Reading, path);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        if (isWriteProtected(path)) failWriteProtected(path);
        // Read as well: appending looks for a Ctrl-Z near the end.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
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

std::vector<std::string> PosixSystem::matchingFiles(std::string_view pattern) {
    std::vector<std::string> matches;
    const auto isOrdinary = [](const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    };
    const std::size_t slash = pattern.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
    if (last.find_first_of("?*") == std::string_view::npos) {
        const std::string path = resolveName(pattern);
        if (isOrdinary(path)) matches.push_back(path);
        return matches;
    }
    const std::string directory = slash == std::string_view::npos ? "" : resolveName(pattern.substr(0, slash + 1));
    if (DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string path = joinPath(directory, entry->d_name);
            if (matchesPattern(last, entry->d_name) && isOrdinary(path)) matches.push_back(path);
        }
        ::closedir(listing);
    }
    std::sort(matches.begin(), matches.end());
    return matches;
}

void PosixSystem::removeFile(std::string_view resolvedName) {
    const std::string path(resolvedName);
    if (isWriteProtected(path)) failWriteProtected(path);
    if (::unlink(path.c_str()) != 0) failFor(errno, Purpose::Writing, path);
}

void PosixSystem::checkReplaceable(std::string_view name) {
    const std::string path = resolveName(name);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) failFor(errno, Purpose::Writing, path);
    if (isWriteProtected(path)) failWriteProtected(path);
}

std::unique_ptr<StagedFile> PosixSystem::stageReplacement(std::string_view name) {
    const std::string target = followLinks(resolveName(name));
    std::string temporary = joinPath(directoryOf(target), ".agendum-XXXXXX");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) failFor(errno, Purpose::Writing, temporary);
    auto staged = std::make_unique<PosixStaged>(target, temporary, fd);
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) {
        if (::fchown(fd, status.st_uid, status.st_gid) != 0) {
            // Not ours to give away: the bits below still hold.
        }
        ::fchmod(fd, status.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    return staged;
}

std::unique_ptr<FileLock> PosixSystem::lockFile(std::string_view name, const std::function<void()>& onWait) {
    using namespace std::chrono_literals;
    const std::string path = resolveName(name);
    bool told = false;
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Nothing to lock: opening the file will give the reason.
        if (fd < 0) return std::make_unique<PosixLock>(-1);
        auto lock = std::make_unique<PosixLock>(fd);
        const auto noticeAt = std::chrono::steady_clock::now() + 300ms;
        // Tried in short steps of a wait that Ctrl-C, SIGTERM or SIGHUP end as they end a key wait.
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return lock;  // a file system without locks
            if (!told && std::chrono::steady_clock::now() >= noticeAt) {
                onWait();
                told = true;
            }
            waitReadable(-1, std::chrono::steady_clock::now() + (told ? 50ms : 10ms));
        }
        // A rewrite may have renamed a new file over the name while this one waited.
        struct stat locked {}, current {};
        if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &current) == 0 && locked.st_dev == current.st_dev &&
            locked.st_ino == current.st_ino)
            return lock;
    }
}

}  // namespace agendum
