// Preloaded into the program by the disk-fault tests: makes one write (or one fsync) to one file
// fail, as a failing or full disk would. Chosen by the environment:
//   AGENDUM_FAULT_FILE   the last component of the file's path; nothing fails without it
//   AGENDUM_FAULT_AFTER  bytes written to that file that still succeed; the write that goes beyond
//                        them writes what is left of them and the next write fails (default 0)
//   AGENDUM_FAULT_ERRNO  the error of the failing call, as a number (default ENOSPC)
//   AGENDUM_FAULT_FSYNC  when set, the first fsync of that file fails instead of a write
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Fault {
    const char* file = nullptr;
    std::size_t after = 0;
    int error = ENOSPC;
    bool onSync = false;
    bool pending = true;
};

Fault& fault() {
    static Fault chosen = [] {
        Fault f;
        f.file = std::getenv("AGENDUM_FAULT_FILE");
        if (const char* after = std::getenv("AGENDUM_FAULT_AFTER")) f.after = std::strtoull(after, nullptr, 10);
        if (const char* error = std::getenv("AGENDUM_FAULT_ERRNO")) f.error = std::atoi(error);
        f.onSync = std::getenv("AGENDUM_FAULT_FSYNC") != nullptr;
        f.pending = f.file != nullptr && *f.file != '\0';
        return f;
    }();
    return chosen;
}

// Whether fd is open on the chosen file.
bool isFaultFile(int fd) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash ? slash + 1 : path, fault().file) == 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, std::size_t count) {
    using Write = ssize_t (*)(int, const void*, std::size_t);
    static const Write realWrite = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    Fault& f = fault();
    if (!f.pending || f.onSync || count == 0 || !isFaultFile(fd)) return realWrite(fd, bytes, count);
    if (count <= f.after) {
        f.after -= count;
        return realWrite(fd, bytes, count);
    }
    if (f.after > 0) {
        const ssize_t written = realWrite(fd, bytes, f.after);
        if (written > 0) f.after -= static_cast<std::size_t>(written);
        return written;
    }
    f.pending = false;
    errno = f.error;
    return -1;
}

extern "C" int fsync(int fd) {
    using Sync = int (*)(int);
    static const Sync realSync = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fsync"));
    Fault& f = fault();
    if (!f.pending || !f.onSync || !isFaultFile(fd)) return realSync(fd);
    f.pending = false;
    errno = f.error;
    return -1;
}
