// Preloaded into the program by the disk-fault tests: makes one call on one file fail, as a failing
// or full disk, or a file system or kernel that lacks a feature, would. Chosen by the environment:
//   AGENDUM_FAULT_FILE   the last component of the file's path (of the folder, for a folder's
//                        fsync); "*TEXT" matches any that contains TEXT, "*(deleted)" a nameless
//                        file. Nothing fails without it, except the calls that name no file.
//   AGENDUM_FAULT_CALL   the call that fails: write (the default), fsync, fchmod, fchown, unlink,
//                        fallocate; and, on any file, tmpfile (an open with O_TMPFILE), openat2,
//                        listxattr (with flistxattr) and descriptorlink (a linkat that names the
//                        file of a descriptor, AT_EMPTY_PATH)
//   AGENDUM_FAULT_AFTER  for write: bytes written to that file that still succeed; the write that
//                        goes beyond them writes what is left of them and the next write fails;
//                        for the other calls, the number of them that still succeed
//   AGENDUM_FAULT_ERRNO  the error of the failing call, as a number (default ENOSPC)
//   AGENDUM_FAULT_ALWAYS when set, every such call fails, not only the first
//   AGENDUM_FAULT_APPEND a path: the chosen call does not fail, but first appends
//                        AGENDUM_FAULT_TEXT to that file, as another program would at that moment
//   AGENDUM_FAULT_FSYNC  when set, the same as AGENDUM_FAULT_CALL=fsync
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Fault {
    const char* file = "";
    const char* call = "write";
    std::size_t after = 0;
    int error = ENOSPC;
    bool always = false;
    const char* append = nullptr;
    const char* text = "";
    bool pending = true;
};

Fault& fault() {
    static Fault chosen = [] {
        Fault f;
        if (const char* file = std::getenv("AGENDUM_FAULT_FILE")) f.file = file;
        if (const char* call = std::getenv("AGENDUM_FAULT_CALL")) f.call = call;
        if (std::getenv("AGENDUM_FAULT_FSYNC") != nullptr) f.call = "fsync";
        if (const char* after = std::getenv("AGENDUM_FAULT_AFTER")) f.after = std::strtoull(after, nullptr, 10);
        if (const char* error = std::getenv("AGENDUM_FAULT_ERRNO")) f.error = std::atoi(error);
        f.always = std::getenv("AGENDUM_FAULT_ALWAYS") != nullptr;
        f.append = std::getenv("AGENDUM_FAULT_APPEND");
        if (const char* text = std::getenv("AGENDUM_FAULT_TEXT")) f.text = text;
        return f;
    }();
    return chosen;
}

template <typename T>
T real(const char* name) {
    return reinterpret_cast<T>(::dlsym(RTLD_NEXT, name));
}

bool matchesName(const char* path) {
    const char* wanted = fault().file;
    if (*wanted == '\0') return false;
    const char* slash = std::strrchr(path, '/');
    const char* last = slash ? slash + 1 : path;
    if (*wanted == '*') return std::strstr(last, wanted + 1) != nullptr;
    return std::strcmp(last, wanted) == 0;
}

// Whether fd is open on the chosen file.
bool isFaultFile(int fd) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    return matchesName(path);
}

// Whether this call is the chosen one and is to fail now: errno is set for the caller. With an
// append chosen, the append is made instead and the call goes on.
bool failsNow(const char* call, bool onTheFile) {
    Fault& f = fault();
    if (!f.pending || std::strcmp(f.call, call) != 0 || !onTheFile) return false;
    if (f.after > 0 && std::strcmp(call, "write") != 0) {
        --f.after;
        return false;
    }
    if (!f.always) f.pending = false;
    if (f.append != nullptr) {
        using Write = ssize_t (*)(int, const void*, std::size_t);
        static const Write realWrite = real<Write>("write");
        const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, f.append, O_WRONLY | O_APPEND));
        if (fd >= 0) {
            realWrite(fd, f.text, std::strlen(f.text));
            ::close(fd);
        }
        return false;
    }
    errno = f.error;
    return true;
}

int openWith(const char* path, int flags, mode_t mode) {
    using Open = int (*)(const char*, int, ...);
    static const Open realOpen = real<Open>("open");
    if ((flags & O_TMPFILE) == O_TMPFILE && failsNow("tmpfile", true)) return -1;
    return realOpen(path, flags, mode);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, std::size_t count) {
    using Write = ssize_t (*)(int, const void*, std::size_t);
    static const Write realWrite = real<Write>("write");
    Fault& f = fault();
    if (!f.pending || std::strcmp(f.call, "write") != 0 || count == 0 || !isFaultFile(fd))
        return realWrite(fd, bytes, count);
    if (count <= f.after) {
        f.after -= count;
        return realWrite(fd, bytes, count);
    }
    if (f.after > 0) {
        const ssize_t written = realWrite(fd, bytes, f.after);
        if (written > 0) f.after -= static_cast<std::size_t>(written);
        return written;
    }
    if (!failsNow("write", true)) return realWrite(fd, bytes, count);
    return -1;
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    using Link = int (*)(int, const char*, int, const char*, int);
    static const Link realLink = real<Link>("linkat");
    if ((flags & AT_EMPTY_PATH) != 0 && failsNow("descriptorlink", true)) return -1;
    return realLink(fromFolder, from, toFolder, to, flags);
}

extern "C" int fsync(int fd) {
    using Sync = int (*)(int);
    static const Sync realSync = real<Sync>("fsync");
    if (failsNow("fsync", isFaultFile(fd))) return -1;
    return realSync(fd);
}

extern "C" int fchmod(int fd, mode_t mode) {
    using Chmod = int (*)(int, mode_t);
    static const Chmod realChmod = real<Chmod>("fchmod");
    if (failsNow("fchmod", isFaultFile(fd))) return -1;
    return realChmod(fd, mode);
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) {
    using Chown = int (*)(int, uid_t, gid_t);
    static const Chown realChown = real<Chown>("fchown");
    if (failsNow("fchown", isFaultFile(fd))) return -1;
    return realChown(fd, owner, group);
}

extern "C" int unlink(const char* path) {
    using Unlink = int (*)(const char*);
    static const Unlink realUnlink = real<Unlink>("unlink");
    if (failsNow("unlink", matchesName(path))) return -1;
    return realUnlink(path);
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
    using Allocate = int (*)(int, int, off_t, off_t);
    static const Allocate realAllocate = real<Allocate>("fallocate");
    if (failsNow("fallocate", isFaultFile(fd))) return -1;
    return realAllocate(fd, mode, offset, length);
}
extern "C" int fallocate64(int fd, int mode, off_t offset, off_t length) { return fallocate(fd, mode, offset, length); }

extern "C" ssize_t listxattr(const char* path, char* list, std::size_t size) {
    using List = ssize_t (*)(const char*, char*, std::size_t);
    static const List realList = real<List>("listxattr");
    if (failsNow("listxattr", true)) return -1;
    return realList(path, list, size);
}

extern "C" ssize_t flistxattr(int fd, char* list, std::size_t size) {
    using List = ssize_t (*)(int, char*, std::size_t);
    static const List realList = real<List>("flistxattr");
    if (failsNow("listxattr", true)) return -1;
    return realList(fd, list, size);
}

extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return openWith(path, flags, mode);
}

// open64 is taken exactly as open: the one definition serves both names, since a variadic
// function cannot pass its mode argument on to another.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

// Only openat2 is looked at; every other system call goes through unchanged.
extern "C" long syscall(long number, ...) {
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (long& argument : a) argument = va_arg(arguments, long);
    va_end(arguments);
    using Syscall = long (*)(long, ...);
    static const Syscall realSyscall = real<Syscall>("syscall");
    if (number == SYS_openat2 && failsNow("openat2", true)) return -1;
    return realSyscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
