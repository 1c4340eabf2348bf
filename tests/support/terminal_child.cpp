/*
 * Runs a test body in a child process and gathers what it wrote, what it returned and how it
 * ended. Output and report share one stream: the child writes the report last, behind a 0x1E byte,
 * and the parent splits there. The parent must drop its copy of the child's end before reading, or
 * the stream would never end.
 */
#include "tests/support/terminal_child.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdlib>

#include "tests/support/child_process.h"

namespace agendum {

ChildRun runInChild(bool onTerminal, const Environment& environment, const std::function<std::string()>& body,
                    const std::string& reply) {
    ChildRun run;
    int master = -1;
    int slave = -1;
    int pipeFds[2] = {-1, -1};
    if (onTerminal) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
    } else if (pipe(pipeFds) != 0) {
        return run;
    }
    ChildProcess child([&] {
        if (onTerminal) {
            close(master);
            if (login_tty(slave) != 0) return 126;
        }
        // Cleared first, so the caller's environment, applied last, decides these and may even
        // replace TERM.
        for (const char* name : {"NO_COLOR", "LC_ALL", "LC_CTYPE", "LANG"}) unsetenv(name);
        setenv("TERM", "xterm", 1);
        for (const auto& [name, value] : environment) setenv(name, value, 1);
        if (onTerminal) {
            // The bytes the program sends arrive as they are: no NL to CR NL.
            termios settings{};
            tcgetattr(STDIN_FILENO, &settings);
            settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            tcsetattr(STDIN_FILENO, TCSANOW, &settings);
        } else {
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        std::string report;
        try {
            report = body();
        } catch (...) {
            report = "exception";
        }
        report = "\x1e" + report;
        if (write(STDOUT_FILENO, report.data(), report.size()) < 0) return 3;
        // Waits until the terminal has taken the report before the child exits.
        if (onTerminal) tcdrain(STDOUT_FILENO);
        return 0;
    });
    if (onTerminal) close(slave);
    else close(pipeFds[1]);
    const int fd = onTerminal ? master : pipeFds[0];
    if (!child.started()) {
        close(fd);
        return run;
    }
    // One deadline covers both the wait for the question and the read to the end.
    const Deadline deadline(10);
    std::string bytes;
    if (!reply.empty() && readUntilSeen(fd, bytes, "\x1b[6n", deadline)) writeAll(fd, reply);
    // The end is EOF on the pipe, EIO once the terminal's last user has gone.
    run.timedOut = !readUntilEnd(fd, bytes, deadline);
    if (run.timedOut) child.kill();
    child.waitEnd(Deadline(10));
    run.status = child.status();
    // Read through the master once the child is done, so it shows the modes the child left behind.
    if (onTerminal) tcgetattr(master, &run.finalTermios);
    close(fd);
    // The last 0x1E counts, so the body may print that byte but not return it: "ab\x1eok" gives
    // output "ab" and report "ok". Without one, everything is output and the report stays empty.
    const std::size_t split = bytes.rfind('\x1e');
    run.output = bytes.substr(0, split);
    if (split != std::string::npos) run.report = bytes.substr(split + 1);
    return run;
}

std::string afterQuestion(const std::string& output) {
    const std::string question = "\x1b[6n";
    return output.compare(0, question.size(), question) == 0 ? output.substr(question.size()) : "missing question";
}

}  // namespace agendum
