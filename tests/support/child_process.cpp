/*
 * Runs a function in a forked child and follows that child until it is reaped, with helpers that
 * move bytes through descriptors under a time limit. Looking, waiting and killing all go through
 * reap(), which alone turns a running child into an ended one and stores its wait status. The
 * waits and reads work in short steps and check the deadline between them, so a silent child or an
 * open pipe cannot hold them past it.
 */
#include "tests/support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace agendum {

Deadline::Deadline(double seconds)
    : at_(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))) {}

std::chrono::milliseconds Deadline::left(std::chrono::milliseconds most) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now());
    // A passed deadline gives a negative difference, which poll would take as "wait forever"; the
    // clamp makes it 0.
    return std::clamp(left, std::chrono::milliseconds(0), most);
}

ChildProcess::ChildProcess(const std::function<int()>& body, Exit how) {
    // Buffered output would otherwise be written twice, once by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Stays 250 when body throws; catching here keeps the child from unwinding into its copy
        // of the caller's code.
        int code = 250;
        try {
            code = body();
        } catch (...) {
        }
        if (how == Exit::Normal) std::exit(code);
        ::_exit(code);
    }
    running_ = pid_ > 0;
}

ChildProcess::~ChildProcess() { kill(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), running_(std::exchange(other.running_, false)), status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Ends the child held so far, since its pid is about to be overwritten and could no longer
        // be reaped.
        kill();
        pid_ = std::exchange(other.pid_, -1);
        running_ = std::exchange(other.running_, false);
        status_ = other.status_;
    }
    return *this;
}

bool ChildProcess::reap(bool block) {
    // Also true for a child that never started. Once reaped, a pid may be reused, so it must not
    // be waited for or signalled again.
    if (!running_) return true;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    // With WNOHANG, 0 means the child still runs.
    if (got != pid_) return false;
    running_ = false;
    status_ = status;
    return true;
}

bool ChildProcess::ended() { return reap(false); }

bool ChildProcess::waitEnd(const Deadline& deadline, const std::function<void(std::chrono::milliseconds)>& meanwhile) {
    while (!reap(false)) {
        if (deadline.passed()) {
            kill();
            return false;
        }
        const auto pause = deadline.left(std::chrono::milliseconds(meanwhile ? 50 : 5));
        if (meanwhile) meanwhile(pause);
        else ::poll(nullptr, 0, static_cast<int>(pause.count()));
    }
    return true;
}

void ChildProcess::kill() {
    if (!running_) return;
    ::kill(pid_, SIGKILL);
    reap(true);
}

void ChildProcess::signal(int signalNumber) {
    if (running_) ::kill(pid_, signalNumber);
}

int ChildProcess::exitCode() const {
    // status_ starts at 0, which would read as a clean exit without the first two checks.
    return !running_ && pid_ > 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string ChildProcess::describe() const {
    if (pid_ <= 0) return "not started";
    if (running_) return "still running";
    if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) return std::string("killed by signal ") + strsignal(WTERMSIG(status_));
    return "wait status " + std::to_string(status_);
}

namespace {

// One read of what fd has within the deadline, appended to text: 1 for bytes read, 0 when fd has
// ended, -1 when nothing came in time.
int readSome(int fd, std::string& text, const Deadline& deadline) {
    for (;;) {
        if (deadline.passed()) return -1;
        pollfd ready{fd, POLLIN, 0};
        // A timeout or a signal goes round again, where the deadline decides.
        if (::poll(&ready, 1, static_cast<int>(deadline.left().count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;
        text.append(buffer, static_cast<std::size_t>(got));
        return 1;
    }
}

}  // namespace

bool readUntilEnd(int fd, std::string& text, const Deadline& deadline) {
    int got;
    while ((got = readSome(fd, text, deadline)) > 0) {}
    return got == 0;
}

bool readUntilSeen(int fd, std::string& text, std::string_view part, const Deadline& deadline) {
    // Searches the whole text, so a part split over two reads is found, and one already there
    // needs no read.
    while (text.find(part) == std::string::npos) {
        if (readSome(fd, text, deadline) <= 0) return false;
    }
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take less than asked: if 4 of 7 bytes go, the last 3 are tried next.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace agendum
