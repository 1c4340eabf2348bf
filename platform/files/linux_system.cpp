#include "platform/files/linux_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/files/dos_names.h"
#include "platform/files/linux_staging.h"
#include "platform/files/linux_support.h"
#include "platform/run_error.h"
#include "platform/terminal/signals.h"

namespace agendum {

namespace {

class LinuxFile : public SystemFile {
public:
    LinuxFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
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
    std::int64_t modifiedSeconds() override {
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) failFor(errno, Purpose::Reading, path_);
        return static_cast<std::int64_t>(status.st_mtime);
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
// Execute bits do not count: a FAT mount gives them to every file.
bool readableOnlyBy(const struct stat& status, mode_t allowed, const std::optional<unsigned>& group) {
    if ((status.st_mode & 0666 & ~allowed) != 0) return false;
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
        auto file = std::make_unique<LinuxFile>(fd, path);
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
            // Widening only: a file system of fixed modes (FAT) that refuses it keeps the file as
            // private as it made it.
            const mode_t groupBits = allowed & 0070 & ~creationMask();
            if (theirGroup && (status.st_mode & groupBits) != groupBits &&
                ::fchmod(fd, (status.st_mode & 0777) | groupBits) == 0)
                ::fstat(fd, &status);
        }
        if (readableOnlyBy(status, allowed, readers.group)) return file;
        // A file just made that is readable more widely than asked: the file system's own modes
        // (a FAT mount's, fixed for every file).
        if (createdNow) {
            char modes[80];
            std::snprintf(modes, sizeof modes, "(mode %04o) than the reminder file (%04o)",
                          static_cast<unsigned>(status.st_mode & 0777), readers.permissionBits & 0777);
            fail(ErrorNumber::PathFileAccessError,
                 path + ": the file system here makes every new file readable more widely " + modes +
                     ", so the scratch file cannot be as private as the reminder file; nothing was written. Start "
                     "AGENDUM in a folder on a file system with owners and modes, or let the reminder file be read "
                     "as widely (chmod)");
        }
        // Readable more widely than the reminder file: a new file takes its place, so that no one
        // who opened the old one reads what is written now.
        if (::unlink(path.c_str()) != 0) failFor(errno, Purpose::Writing, path);
    }
    fail(ErrorNumber::PathFileAccessError, path + ": put back at once by another program");
}

// A socket, or a device without its driver, cannot even be opened; it is refused in the words
// openSystemFile has for every file that is no ordinary file.
[[noreturn]] void failNotOrdinary(const std::string& path) {
    fail(ErrorNumber::PathFileAccessError, path + ": not an ordinary file");
}

class LinuxLock : public FileLock {
public:
    explicit LinuxLock(int fd) : fd_(fd) {}
    void unlock() override {
        if (fd_.get() >= 0) ::flock(fd_.get(), LOCK_UN);
    }

private:
    Descriptor fd_;  // closing it releases the lock
};

}  // namespace

LinuxSystem::LinuxSystem(int argc, char** argv, PauseWatch* pauseWatch)
    : commandLineWords_(argv + std::min(argc, 1), argv + argc), pauseWatch_(pauseWatch) {}

std::string LinuxSystem::dateText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    return text;
}

std::vector<std::string> LinuxSystem::commandLineWords() { return commandLineWords_; }

float LinuxSystem::clockSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    const long hundredths =
        ((local.tm_hour * 60L + local.tm_min) * 60L + local.tm_sec) * 100L + now.tv_nsec / 10000000L;
    return static_cast<float>(hundredths) / 100.0f;
}

std::string LinuxSystem::resolveName(std::string_view name, NameMatch last) {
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

std::unique_ptr<SystemFile> LinuxSystem::openSystemFile(std::string_view name, FileAccess access,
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
        if (fd < 0 && errno == ENXIO) failNotOrdinary(path);
        if (fd < 0) failFor(errno, Purpose::Reading, path);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        if (isWriteProtected(path)) failWriteProtected(path);
        // Read as well: appending looks for a Ctrl-Z near the end.
        fd = openChecked(path, walked, O_RDWR | O_CREAT | O_CLOEXEC, 0666, Purpose::Writing);
        if (fd < 0 && errno == EACCES) fd = openChecked(path, walked, O_WRONLY | O_CREAT | O_CLOEXEC, 0666, Purpose::Writing);
        if (fd < 0 && errno == ENXIO) failNotOrdinary(path);
        if (fd < 0) failFor(errno, Purpose::Writing, path);
    }
    auto file = std::make_unique<LinuxFile>(fd, path);
    // Only an ordinary file holds lines: a directory, a pipe or a device that never ends is refused.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && !S_ISREG(status.st_mode))
        fail(ErrorNumber::PathFileAccessError, path + ": not an ordinary file");
    return file;
}

bool LinuxSystem::nothingAt(std::string_view name) {
    struct stat status {};
    return ::lstat(resolveName(name).c_str(), &status) != 0 && errno == ENOENT;
}

bool LinuxSystem::sameFile(std::string_view resolvedA, std::string_view resolvedB) {
    if (resolvedA == resolvedB) return true;
    struct stat a {}, b {};
    return ::stat(std::string(resolvedA).c_str(), &a) == 0 && ::stat(std::string(resolvedB).c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void LinuxSystem::checkOverwritable(std::string_view name) {
    const std::string path = resolveName(name, NameMatch::OwnFile);
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) refuseAsScratch(status, path);
}

void LinuxSystem::checkReplaceable(std::string_view name) {
    const std::string path = resolveName(name);
    refusePlantedLinks(path);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) failFor(errno, Purpose::Writing, path);
    if (isWriteProtected(path)) failWriteProtected(path);
}

std::unique_ptr<StagedFile> LinuxSystem::stageReplacement(std::string_view name) {
    // The file that the walked path names: a link put on the way since the walk is not followed.
    const std::string path = resolveName(name);
    const std::optional<std::string> walked = refusePlantedLinks(path);
    return stageFor(walked ? *walked : followLinks(path));
}

std::unique_ptr<FileLock> LinuxSystem::lockFile(std::string_view name, const std::function<void()>& onWait) {
    using namespace std::chrono_literals;
    const std::string path = resolveName(name);
    refusePlantedLinks(path);
    bool told = false;
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Nothing to lock: opening the file will give the reason.
        if (fd < 0) return std::make_unique<LinuxLock>(-1);
        auto lock = std::make_unique<LinuxLock>(fd);
        const auto noticeAt = std::chrono::steady_clock::now() + 300ms;
        // Tried in short steps of a pause that a Ctrl-C typed, SIGINT, SIGTERM or SIGHUP end.
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return lock;  // a file system without locks
            if (!told && std::chrono::steady_clock::now() >= noticeAt) {
                onWait();
                told = true;
            }
            pauseUntil(std::chrono::steady_clock::now() + (told ? 50ms : 10ms), pauseWatch_);
        }
        // A rewrite may have renamed a new file over the name while this one waited.
        struct stat locked {}, current {};
        if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &current) == 0 && locked.st_dev == current.st_dev &&
            locked.st_ino == current.st_ino) {
            finishInterruptedUpdate(path, notes_);
            return lock;
        }
    }
}

}  // namespace agendum
