/*
 * Runs the program under test as a child process, either on a pseudo-terminal or through pipes, so
 * that a test can drive it and check what it shows. ProgramLaunch prepares the arguments and
 * environment in the parent; the child sets up its descriptors and then calls exec(). On the
 * terminal path only pump() reads output, feeding it to the TerminalModel, while the waits call it
 * in short slices and look at their condition, the child and a deadline in between. AsUser
 * redirects launches through two environment variables, so it has to be constructed before the run
 * it is meant for.
 */
#include "tests/e2e/pty_run.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/boxes.h"

namespace agendum {
namespace {

using Clock = std::chrono::steady_clock;
// The slice the wait loops read in, so that they notice the child's end or a passed deadline soon,
// even when the program prints nothing.
constexpr std::chrono::milliseconds pumpSlice(50);

// An empty sound configuration, kept outside every run's directory for the whole test program.
const std::string& silentSoundConfig() {
    static const TempDir folder("agendum-e2e-sound");
    static const std::string path = [] {
        folder.writeFile("silent-sound.conf", "");
        return folder.file("silent-sound.conf");
    }();
    return path;
}

}  // namespace

ProgramLaunch::ProgramLaunch(const TempDir& dir, const std::vector<std::string>& args, const std::string& lang,
                             const std::vector<std::string>& extraEnvironment)
    : work_(dir.path()),
      argumentTexts_{agendumBinary()},
      environmentTexts_{
          "PATH=/usr/local/bin:/usr/bin:/bin",
          "HOME=" + dir.path(),
          "LANG=" + lang,
          "TERM=xterm-256color",
          "TZ=UTC",
          "LD_PRELOAD=" + fakeTimeLibrary(),
          std::string("FAKETIME=") + fakedDate,
          // The tune's timing and the program's waits run on the real monotonic clock.
          "FAKETIME_DONT_FAKE_MONOTONIC=1",
          // An empty configuration: no sound device, so the tone service takes its silent path.
          "ALSA_CONFIG_PATH=" + silentSoundConfig(),
          // A sanitizer build would refuse to start behind the preloaded library.
          "ASAN_OPTIONS=verify_asan_link_order=0",
      } {
    argumentTexts_.insert(argumentTexts_.end(), args.begin(), args.end());
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) environmentTexts_.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
    // An entry replaces the harness's one of the same name; a bare name removes it.
    for (const std::string& entry : extraEnvironment) {
        // For "TERM=dumb" the name is "TERM"; for a bare "TERM" find() gives npos and substr()
        // takes the whole entry. The comparison includes the "=", so "LANG" removes "LANG=C.UTF-8"
        // but would leave a "LANGUAGE=" entry alone.
        const std::string name = entry.substr(0, entry.find('='));
        std::erase_if(environmentTexts_, [&](const std::string& text) { return text.compare(0, name.size() + 1, name + "=") == 0; });
        if (entry.find('=') != std::string::npos) environmentTexts_.push_back(entry);
    }
    // The pointers lead into the strings themselves, so both text vectors must be complete by now:
    // a later push_back could move the strings and leave these pointers dangling. A copied object
    // would point into the original's strings, hence the deleted copy.
    for (std::string& text : argumentTexts_) arguments_.push_back(text.data());
    for (std::string& text : environmentTexts_) environment_.push_back(text.data());
    // execve finds the end of each array by its null pointer.
    arguments_.push_back(nullptr);
    environment_.push_back(nullptr);
}

int ProgramLaunch::exec() {
    // The exit codes follow the shell's habit and tell the failures apart: 126 when the directory
    // cannot be entered, 127 when execve returns, which it does only on failure.
    if (::chdir(work_.c_str()) != 0) return 126;
    ::execve(arguments_[0], arguments_.data(), environment_.data());
    return 127;
}

std::string fakeTimeLibrary() {
    for (const char* pattern : {"/usr/lib/*/faketime/libfaketime.so.1", "/usr/lib*/faketime/libfaketime.so.1",
                                "/usr/local/lib*/faketime/libfaketime.so.1"}) {
        glob_t found{};
        const bool any = ::glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0;
        // Copied into a string before globfree releases the matched names.
        std::string path = any ? found.gl_pathv[0] : "";
        ::globfree(&found);
        if (any) return path;
    }
    return "";
}

std::string agendumBinary() {
    // A variable that is set but empty counts as unset, here and for the source directory below.
    if (const char* binary = std::getenv("AGENDUM_BINARY"); binary && *binary) return binary;
    const char* source = std::getenv("AGENDUM_SOURCE_DIR");
    // Made absolute because exec() changes into the run's directory before it starts the program,
    // where a relative path would lead elsewhere.
    return std::filesystem::absolute(std::string(source && *source ? source : ".") + "/build/agendum");
}

namespace {

// A file the program is started with (a preloaded library): while an AsUser lives, a copy in its
// folder, which the other user can reach wherever the build is (a checkout in /root, mode 700).
std::string reachableByTheRun(const std::string& path) {
    const char* folder = std::getenv("AGENDUM_AS_USER_FILES");
    if (folder == nullptr) return path;
    const std::string copy = std::string(folder) + "/" + std::filesystem::path(path).filename().string();
    // The copy is found again by its file name alone, so later runs under the same AsUser reuse
    // it.
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file(path, copy);
    ::chmod(copy.c_str(), 0755);
    return copy;
}

}  // namespace

PtyRun::PtyRun(const TempDir& dir, const RunOptions& options) : terminal_(options.earlierRows, options.cursorRow) {
    // The size is given to openpty, so the terminal already has the model's dimensions when the
    // program first asks for them.
    winsize size{};
    size.ws_row = TerminalModel::rows;
    size.ws_col = TerminalModel::columns;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return;
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(slave_, &before_);

    std::vector<std::string> environment = options.environment;
    if (!options.preload.empty()) {
        // This entry replaces the whole LD_PRELOAD that ProgramLaunch sets, so the date library
        // has to be named again, in front of the others. Being added last, it also wins over an
        // LD_PRELOAD in options.environment.
        std::string preload = "LD_PRELOAD=" + fakeTimeLibrary();
        for (const std::string& library : options.preload) preload += ":" + reachableByTheRun(library);
        environment.push_back(preload);
    }
    ProgramLaunch launch(dir, options.args, options.lang, environment);

    // Taken just before the fork, so measured times include the program's startup. All three start
    // equal, which makes secondsToLastMatch() 0 until a wait succeeds.
    start_ = lastMatch_ = lastRead_ = Clock::now();
    child_ = ChildProcess([&] {
        // The parent keeps its own descriptor of the terminal, to read the termios after the run.
        const int terminal = ::dup(slave_);
        // login_tty starts a new session, makes this the controlling terminal and puts it on
        // descriptors 0 to 2. The input changes below must come after it, or it would overwrite
        // them.
        if (terminal < 0 || ::login_tty(terminal) != 0) return 126;
        ::close(slave_);
        if (options.inputFromNull) {
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::close(null);
        }
        if (options.inputClosed) ::close(0);
        // Set last, so that the limit weighs on the program and not on the setup above; it
        // survives execve. Soft and hard limit are equal, so an unprivileged program cannot raise
        // it again.
        if (options.addressSpaceLimit) {
            const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) return 126;
        }
        return launch.exec();
    });
    if (!child_.started()) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

// The child goes first, as closing the master would hang up the terminal under a program still
// using it.
PtyRun::~PtyRun() {
    child_.kill();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

// False means only that no bytes came this time: a timeout, an error or nothing readable. The
// parent holds slave_ open, so the master shows no end of file when the child exits; callers have
// to ask child_ about that.
bool PtyRun::pump(std::chrono::milliseconds timeout) {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0 || !(ready.revents & POLLIN)) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    lastRead_ = Clock::now();
    raw_.append(buffer, static_cast<std::size_t>(n));
    // Remembered before feeding, so that each unknown sequence is reported once: with 2 known
    // before and 3 after, only index 2 is new.
    const std::size_t known = terminal_.unhandled().size();
    const std::string replies = terminal_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    // The model's answers go in through the master, so the program receives them as terminal
    // input.
    if (!replies.empty()) writeAll(master_, replies);
    // A sequence the model does not know is one the end-to-end tests have not checked.
    for (std::size_t i = known; i < terminal_.unhandled().size(); ++i)
        ADD_FAILURE() << "the terminal model does not know " << terminal_.unhandled()[i];
    return true;
}

bool PtyRun::reap() {
    // Once the end has been noted, later calls return at once without draining again.
    if (!child_.running()) return true;
    if (!child_.ended()) return false;
    // What the program wrote before it ended may still be on its way through the terminal.
    while (pump(pumpSlice)) {}
    return true;
}

testing::AssertionResult PtyRun::timedOut(const std::string& what) {
    child_.kill();
    return testing::AssertionFailure() << "timed out " << what << "; the program was killed.\n" << describe();
}

// The search starts at matched_, so text that is already printed but not yet matched succeeds
// without further reading. In "abab" the first wait for "ab" sets matched_ to 2, the second finds
// it at 2 and sets 4. A failed wait leaves matched_ where it was.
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
    if (!child_.started()) return testing::AssertionFailure() << "the program was not started";
    const Deadline deadline(seconds);
    for (;;) {
        // Checked before the child's state and the deadline, so text printed just before the
        // program ended, or with the last read, still counts. reap() at the loop's end has drained
        // that output by then.
        if (done(terminal_)) {
            // The arrival of the latest bytes is recorded, not the time of this check, so time
            // spent between reads does not count.
            lastMatch_ = lastRead_;
            return testing::AssertionSuccess();
        }
        if (!child_.running()) {
            return testing::AssertionFailure() << "the program ended (" << child_.describe()
                                               << ") without showing " << what << "\n" << describe();
        }
        if (deadline.passed()) return timedOut("waiting for " + std::string(what));
        pump(deadline.left(pumpSlice));
        reap();
    }
}

void PtyRun::type(std::string_view keys) {
    if (master_ >= 0) writeAll(master_, keys);
}

void PtyRun::showFromAnotherProgram(std::string_view bytes) {
    // Written to the slave side, the bytes pass through the terminal's output processing and come
    // back from the master, so they appear in raw_ as well.
    if (slave_ >= 0) writeAll(slave_, bytes);
}

void PtyRun::sendSignal(int signalNumber) { child_.signal(signalNumber); }

testing::AssertionResult PtyRun::endsWithin(double seconds) {
    if (!child_.started()) return testing::AssertionFailure() << "the program was not started";
    const Deadline deadline(seconds);
    // Output is read while waiting because a program that fills the terminal's buffer would block
    // in its write and never end. Success says nothing about the exit status.
    while (!reap()) {
        if (deadline.passed()) return timedOut("waiting for the program to end");
        pump(deadline.left(pumpSlice));
    }
    return testing::AssertionSuccess();
}

// Returns early when the program ends. What is read meanwhile leaves matched_ alone, so a later
// waitFor can still find it.
bool PtyRun::stillRunningAfter(double seconds) {
    const Deadline deadline(seconds);
    while (!reap() && !deadline.passed()) pump(deadline.left(pumpSlice));
    return child_.running();
}

double PtyRun::secondsToLastMatch() const {
    return std::chrono::duration<double>(lastMatch_ - start_).count();
}

std::string PtyRun::termiosChanges() const {
    termios after{};
    if (::tcgetattr(slave_, &after) != 0) return std::string("tcgetattr: ") + std::strerror(errno);
    std::ostringstream changes;
    // Flags are shown in octal, as termios constants are usually written: echo (010) left off
    // might read "c_lflag 0105073 -> 0105063; ". std::dec restores decimal for the indexes below.
    auto flags = [&](const char* name, tcflag_t was, tcflag_t is) {
        if (was != is) changes << name << " 0" << std::oct << was << " -> 0" << is << std::dec << "; ";
    };
    flags("c_iflag", before_.c_iflag, after.c_iflag);
    flags("c_oflag", before_.c_oflag, after.c_oflag);
    flags("c_cflag", before_.c_cflag, after.c_cflag);
    flags("c_lflag", before_.c_lflag, after.c_lflag);
    for (std::size_t i = 0; i < NCCS; ++i) {
        if (before_.c_cc[i] != after.c_cc[i]) {
            // The casts print the control characters as numbers, such as 3 for Ctrl-C, instead of
            // raw bytes.
            changes << "c_cc[" << i << "] " << int(before_.c_cc[i]) << " -> " << int(after.c_cc[i]) << "; ";
        }
    }
    if (::cfgetospeed(&before_) != ::cfgetospeed(&after)) changes << "output speed; ";
    return changes.str();
}

std::string PtyRun::describe() const {
    return terminal_.dump() + child_.describe() + "\n";
}

PipeResult runThroughPipes(const TempDir& dir, const std::vector<std::string>& args, std::string_view input,
                           double seconds, const std::string& lang, const std::vector<std::string>& environment) {
    PipeResult result;
    int in[2];
    int out[2];
    // Close-on-exec keeps the pipes' original ends out of the program. With its own copy of in[1]
    // it would never see the end of its input; the dup2 copies on 0 to 2 stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return result;
    ProgramLaunch launch(dir, args, lang, environment);

    ChildProcess child([&] {
        ::setsid();  // no controlling terminal
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        return launch.exec();
    });
    ::close(in[0]);
    ::close(out[1]);
    if (!child.started()) {
        ::close(in[1]);
        ::close(out[0]);
        return result;
    }
    // A program that ends without reading its input makes the write fail with EPIPE instead of
    // killing the whole test program.
    std::signal(SIGPIPE, SIG_IGN);
    writeAll(in[1], input);
    ::close(in[1]);

    // One deadline covers both reading the output and waiting for the end; it starts once the
    // input is written.
    const Deadline deadline(seconds);
    readUntilEnd(out[0], result.output, deadline);
    ::close(out[0]);
    result.finished = child.waitEnd(deadline);
    result.waitStatus = child.status();
    return result;
}

// previous_ is taken before AGENDUM_BINARY changes, so it names the real program and not the
// script.
AsUser::AsUser(int uid) : previous_(agendumBinary()) {
    const std::string script = scriptDir_.file("as-user");
    const std::string id = std::to_string(uid);
    ::chmod(scriptDir_.path().c_str(), 0755);
    // A copy of the program beside the script: the other user may not enter the build's folder
    // (a checkout in /root, mode 700, on a fresh machine).
    const std::string program = scriptDir_.file("agendum");
    std::filesystem::copy_file(previous_, program);
    ::chmod(program.c_str(), 0755);
    // The shell expands $LD_PRELOAD before the outer env removes it, so setpriv runs without the
    // libraries and the inner env hands them to the program. The stream is a temporary, closed at
    // the end of this statement; a script still open for writing could not be executed.
    std::ofstream(script) << "#!/bin/sh\numask 022\nexec /usr/bin/env -u LD_PRELOAD /usr/bin/setpriv --reuid=" << id
                          << " --regid=" << id << " --clear-groups /usr/bin/env -u FAKETIME_SHARED LD_PRELOAD=\"$LD_PRELOAD\" '"
                          << program << "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("AGENDUM_BINARY", script.c_str(), 1);
    ::setenv("AGENDUM_AS_USER_FILES", scriptDir_.path().c_str(), 1);
}

AsUser::~AsUser() {
    ::setenv("AGENDUM_BINARY", previous_.c_str(), 1);
    ::unsetenv("AGENDUM_AS_USER_FILES");
}

testing::AssertionResult waitForMenu(PtyRun& run, double seconds) {
    if (auto shown = run.waitFor(menuBox[4], seconds); !shown) return shown;
    // The newline shows that the program has finished the frame line. Each wait has its own limit,
    // so the two can take up to 20 seconds by default.
    return run.waitFor(menuBox[5] + "\n", seconds);
}

testing::AssertionResult answerReport(PtyRun& run) {
    if (auto shown = run.waitFor("Hit any key to return to system"); !shown) return shown;
    // 40 keys at 0.25 seconds each give the report about 10 seconds to end.
    for (int i = 0; i < 40; ++i) {
        run.type(" ");
        if (!run.stillRunningAfter(0.25)) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "no key ended the report\n" << run.describe();
}

}  // namespace agendum
