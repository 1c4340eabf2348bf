#include "tests/e2e/pty_run.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace agendum {
namespace {

using Clock = std::chrono::steady_clock;

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

std::chrono::milliseconds remaining(Clock::time_point deadline, std::chrono::milliseconds most) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), most);
}

Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The child's whole environment: nothing of the caller's leaks in (NO_COLOR, a real TERM...).
std::vector<std::string> programEnvironment(const TempDir& dir, const std::string& lang) {
    std::vector<std::string> environment = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "HOME=" + dir.work(),
        "LANG=" + lang,
        "TERM=xterm-256color",
        "TZ=UTC",
        "LD_PRELOAD=" + fakeTimeLibrary(),
        std::string("FAKETIME=") + fakedDate,
        // The tune's timing and the program's waits run on the real monotonic clock.
        "FAKETIME_DONT_FAKE_MONOTONIC=1",
        // An empty configuration: no sound device, so the tone service takes its silent path.
        "ALSA_CONFIG_PATH=" + dir.path() + "/silent-sound.conf",
        // A sanitizer build would refuse to start behind the preloaded library.
        "ASAN_OPTIONS=verify_asan_link_order=0",
    };
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) environment.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
    return environment;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/agendum-e2e-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::filesystem::create_directory(work());
    std::ofstream(path_ + "/silent-sound.conf");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::writeFile(const std::string& name, std::string_view bytes) const {
    std::ofstream out(work() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> TempDir::readFile(const std::string& name) const {
    std::ifstream in(work() + "/" + name, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    in.seekg(0);
    if (size < 0) return std::string(std::istreambuf_iterator<char>(in), {});
    // In one read: a character at a time took a sanitizer build 15 s for a file of 100 MB.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), size);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::vector<std::string> TempDir::workEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string fakeTimeLibrary() {
    for (const char* pattern : {"/usr/lib/*/faketime/libfaketime.so.1", "/usr/lib*/faketime/libfaketime.so.1",
                                "/usr/local/lib*/faketime/libfaketime.so.1"}) {
        glob_t found{};
        const bool any = ::glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0;
        std::string path = any ? found.gl_pathv[0] : "";
        ::globfree(&found);
        if (any) return path;
    }
    return "";
}

AsUser::AsUser(const TempDir& dir, int uid) : previous_(agendumBinary()) {
    const std::string script = dir.path() + "/as-" + std::to_string(uid);
    const std::string id = std::to_string(uid);
    std::ofstream(script) << "#!/bin/sh\numask 022\nexec /usr/bin/env -u LD_PRELOAD /usr/bin/setpriv --reuid=" << id
                          << " --regid=" << id
                          << " --clear-groups /usr/bin/env -u FAKETIME_SHARED LD_PRELOAD=\"$LD_PRELOAD\" '" << previous_
                          << "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("AGENDUM_BINARY", script.c_str(), 1);
}

AsUser::~AsUser() { ::setenv("AGENDUM_BINARY", previous_.c_str(), 1); }

std::string agendumBinary() {
    if (const char* binary = std::getenv("AGENDUM_BINARY"); binary && *binary) return binary;
    const char* source = std::getenv("AGENDUM_SOURCE_DIR");
    return std::filesystem::absolute(std::string(source && *source ? source : ".") + "/build/agendum");
}

PtyRun::PtyRun(const TempDir& dir, const RunOptions& options) {
    for (std::size_t i = 0; i < options.earlierRows.size(); ++i) {
        terminal_.feed("\x1b[" + std::to_string(i + 1) + "H" + options.earlierRows[i]);
    }
    terminal_.feed("\x1b[" + std::to_string(options.cursorRow) + "H");
    matched_ = terminal_.printed().size();
    winsize size{};
    size.ws_row = Screen::rows;
    size.ws_col = Screen::columns;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return;
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(slave_, &before_);

    std::vector<std::string> argumentTexts{agendumBinary()};
    argumentTexts.insert(argumentTexts.end(), options.args.begin(), options.args.end());
    std::vector<std::string> environmentTexts = programEnvironment(dir, options.lang);
    environmentTexts.insert(environmentTexts.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> arguments = pointers(argumentTexts);
    std::vector<char*> environment = pointers(environmentTexts);
    const std::string work = dir.work();

    start_ = lastMatch_ = lastRead_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The parent keeps its own descriptor of the terminal, to read the termios after the run.
        const int terminal = ::dup(slave_);
        if (terminal < 0 || ::login_tty(terminal) != 0) ::_exit(126);
        ::close(slave_);
        if (options.inputFromNull) {
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::close(null);
        }
        if (::chdir(work.c_str()) != 0) ::_exit(126);
        ::execve(arguments[0], arguments.data(), environment.data());
        ::_exit(127);
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    running_ = true;
}

PtyRun::~PtyRun() {
    if (running_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

bool PtyRun::pump(std::chrono::milliseconds timeout) {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0 || !(ready.revents & POLLIN)) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    lastRead_ = Clock::now();
    raw_.append(buffer, static_cast<std::size_t>(n));
    const std::string replies = terminal_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!replies.empty()) writeAll(master_, replies);
    return true;
}

bool PtyRun::reap(bool block) {
    if (!running_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
    running_ = false;
    status_ = status;
    // What the program wrote before it ended may still be on its way through the terminal.
    while (pump(std::chrono::milliseconds(50))) {}
    return true;
}

testing::AssertionResult PtyRun::timedOut(const std::string& what) {
    if (running_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    return testing::AssertionFailure() << "timed out " << what << "; the program was killed.\n" << describe();
}

testing::AssertionResult PtyRun::waitFor(std::string_view text, double seconds) {
    std::size_t at = std::string::npos;
    auto found = [&](const TerminalModel& terminal) {
        at = terminal.printed().find(text, matched_);
        return at != std::string::npos;
    };
    auto result = waitUntil(found, "\"" + std::string(text) + "\"", seconds);
    if (result) matched_ = at + text.size();
    return result;
}

testing::AssertionResult PtyRun::waitUntil(const std::function<bool(const TerminalModel&)>& done,
                                           std::string_view what, double seconds) {
    if (pid_ < 0) return testing::AssertionFailure() << "the program was not started";
    const auto deadline = deadlineAfter(seconds);
    for (;;) {
        if (done(terminal_)) {
            lastMatch_ = lastRead_;
            return testing::AssertionSuccess();
        }
        if (!running_) {
            return testing::AssertionFailure() << "the program ended (" << describeStatus(status_)
                                               << ") without showing " << what << "\n" << describe();
        }
        if (Clock::now() >= deadline) return timedOut("waiting for " + std::string(what));
        pump(remaining(deadline, std::chrono::milliseconds(50)));
        reap(false);
    }
}

void PtyRun::type(std::string_view keys) {
    if (master_ >= 0) writeAll(master_, keys);
}

void PtyRun::sendSignal(int signalNumber) {
    if (running_) ::kill(pid_, signalNumber);
}

testing::AssertionResult PtyRun::endsWithin(double seconds) {
    if (pid_ < 0) return testing::AssertionFailure() << "the program was not started";
    const auto deadline = deadlineAfter(seconds);
    while (!reap(false)) {
        if (Clock::now() >= deadline) return timedOut("waiting for the program to end");
        pump(remaining(deadline, std::chrono::milliseconds(50)));
    }
    return testing::AssertionSuccess();
}

bool PtyRun::stillRunningAfter(double seconds) {
    const auto deadline = deadlineAfter(seconds);
    while (!reap(false) && Clock::now() < deadline) pump(remaining(deadline, std::chrono::milliseconds(50)));
    return running_;
}

double PtyRun::secondsToLastMatch() const {
    return std::chrono::duration<double>(lastMatch_ - start_).count();
}

std::string PtyRun::termiosChanges() const {
    termios after{};
    if (::tcgetattr(slave_, &after) != 0) return std::string("tcgetattr: ") + std::strerror(errno);
    std::ostringstream changes;
    auto flags = [&](const char* name, tcflag_t was, tcflag_t is) {
        if (was != is) changes << name << " 0" << std::oct << was << " -> 0" << is << std::dec << "; ";
    };
    flags("c_iflag", before_.c_iflag, after.c_iflag);
    flags("c_oflag", before_.c_oflag, after.c_oflag);
    flags("c_cflag", before_.c_cflag, after.c_cflag);
    flags("c_lflag", before_.c_lflag, after.c_lflag);
    for (std::size_t i = 0; i < NCCS; ++i) {
        if (before_.c_cc[i] != after.c_cc[i]) {
            changes << "c_cc[" << i << "] " << int(before_.c_cc[i]) << " -> " << int(after.c_cc[i]) << "; ";
        }
    }
    if (::cfgetospeed(&before_) != ::cfgetospeed(&after)) changes << "output speed; ";
    return changes.str();
}

std::string PtyRun::describe() const {
    return terminal_.dump() + (running_ ? "still running" : describeStatus(status_)) + "\n";
}

PipeResult runThroughPipes(const TempDir& dir, const std::vector<std::string>& args, std::string_view input,
                           double seconds) {
    PipeResult result;
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return result;
    std::vector<std::string> argumentTexts{agendumBinary()};
    argumentTexts.insert(argumentTexts.end(), args.begin(), args.end());
    std::vector<std::string> environmentTexts = programEnvironment(dir, "C.UTF-8");
    std::vector<char*> arguments = pointers(argumentTexts);
    std::vector<char*> environment = pointers(environmentTexts);
    const std::string work = dir.work();

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();  // no controlling terminal
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        if (::chdir(work.c_str()) != 0) ::_exit(126);
        ::execve(arguments[0], arguments.data(), environment.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return result;
    }
    std::signal(SIGPIPE, SIG_IGN);
    writeAll(in[1], input);
    ::close(in[1]);

    const auto deadline = deadlineAfter(seconds);
    bool open = true;
    while (open && Clock::now() < deadline) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(remaining(deadline, std::chrono::milliseconds(50)).count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
        else open = false;
    }
    ::close(out[0]);
    while (Clock::now() < deadline) {
        if (::waitpid(pid, &result.waitStatus, WNOHANG) == pid) {
            result.finished = true;
            return result;
        }
        ::poll(nullptr, 0, 10);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &result.waitStatus, 0);
    return result;
}

testing::AssertionResult waitForMenu(PtyRun& run, double seconds) {
    if (auto shown = run.waitFor("\xBA Continue (C,space) \xBA", seconds); !shown) return shown;
    return run.waitFor("\xC8" + std::string(20, '\xCD') + "\xBC\n", seconds);
}

testing::AssertionResult answerReport(PtyRun& run) {
    if (auto shown = run.waitFor("Hit any key to return to system"); !shown) return shown;
    for (int i = 0; i < 40; ++i) {
        run.type(" ");
        if (!run.stillRunningAfter(0.25)) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "no key ended the report\n" << run.describe();
}

}  // namespace agendum
