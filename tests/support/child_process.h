#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace agendum {

// A moment a wait gives up at.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;
    explicit Deadline(double seconds);
    bool passed() const { return Clock::now() >= at_; }
    // The time left, between 0 and most: a poll's timeout that still wakes up now and then.
    std::chrono::milliseconds left(std::chrono::milliseconds most = std::chrono::hours(1)) const;

private:
    Clock::time_point at_;
};

// A forked child, ended with SIGKILL and reaped by its pid if it is still running when the
// object goes (a test that fails half-way leaves nothing behind).
class ChildProcess {
public:
    // How the child ends after its body: at once, or through exit() with the static destructors.
    enum class Exit { Immediate, Normal };

    ChildProcess() = default;
    // Forks; the child runs body and ends with the code it returns (250 when it throws).
    explicit ChildProcess(const std::function<int()>& body, Exit how = Exit::Immediate);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the fork failed.
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running() const { return running_; }
    // True once the child has ended; status() holds its wait status then. Never blocks.
    bool ended();
    // Waits until the child ends, running meanwhile (given the time it may take) between looks;
    // at the deadline the child is killed and the wait is false.
    bool waitEnd(const Deadline& deadline,
                 const std::function<void(std::chrono::milliseconds)>& meanwhile = {});
    // SIGKILL and reap.
    void kill();
    void signal(int signalNumber);
    int status() const { return status_; }
    // Its exit code, or -1 when it did not exit by itself.
    int exitCode() const;
    // "exit status 3", "killed by signal Killed", "still running".
    std::string describe() const;

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    bool running_ = false;
    int status_ = 0;
};

// Reads fd into text until it ends (end of file, or EIO of a terminal whose last user has gone).
// False at the deadline.
bool readUntilEnd(int fd, std::string& text, const Deadline& deadline);
// Reads fd into text until text holds part; false when fd ends or the deadline passes first.
bool readUntilSeen(int fd, std::string& text, std::string_view part, const Deadline& deadline);

// Writes all of bytes, retrying after a signal; false when the descriptor refuses them.
bool writeAll(int fd, std::string_view bytes);

}  // namespace agendum
