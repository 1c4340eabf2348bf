#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/run_error.h"

// What the POSIX files share: paths, descriptors, the run's errors for errno, and the walk that
// refuses a link another user planted. For platform/files/ only.
namespace agendum {

std::string joinPath(const std::string& directory, std::string_view component);
std::string directoryOf(const std::string& path);
std::string baseNameOf(const std::string& path);

enum class Purpose { Reading, Writing };

// The run's error number for errno: reading refusals are 70, refusals to change a file 75. The
// detail names the path and the system's reason.
ErrorNumber errorNumberFor(int error, Purpose purpose, const std::string& path);
[[noreturn]] void failFor(int error, Purpose purpose, const std::string& path);
// The same for a failed change of path, in words that say what failed and what it means.
[[noreturn]] void failFor(int error, const std::string& path, const std::string& words);
[[noreturn]] void failWriteProtected(const std::string& path);

// Read-only as DOS knows it: no write bit at all, or the system refuses writing (also to root,
// for an immutable file or a read-only mount).
bool isWriteProtected(const std::string& path);

// An open descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1);

private:
    int fd_;
};

void writeAll(int fd, std::string_view bytes, const std::string& path);

// The file a symbolic link finally points at; the path itself when it is no link.
std::string followLinks(std::string path);
// Makes the entries of the folder durable: 0, or the errno of a failed sync.
int syncDirectory(const std::string& directory);

// Root's files are trusted as the user's own: root may read and write them anyway.
bool trustedOwner(uid_t owner);

// The kernel's rule for a symbolic link in a world-writable sticky folder, such as a shared /tmp,
// where any user may plant one: it is followed only when it is the user's own, root's or the
// folder's owner's. Applied here to every link on the way to path, whether the machine enforces
// the rule or not, so that a link of another user never leads a read or a write to a file the
// user may reach but did not name. The path walked, each link on the way replaced by where it
// leads, or nothing where the walk gave up (too many links): the kernel then reports.
std::optional<std::string> refusePlantedLinks(const std::string& path);

// Opens a path that refusePlantedLinks walked (walked) or gave up on (path), following no link
// on a walked one: a link that another user put in place of an entry since the walk fails the
// opening instead of leading it elsewhere.
int openChecked(const std::string& path, const std::optional<std::string>& walked, int flags, mode_t mode,
                Purpose purpose);

// The bits that the umask takes from a file that the program creates.
mode_t creationMask();

}  // namespace agendum
