/* Runs a shell command with its standard output and error on a new 25 x 80 pseudo-terminal
 * (TERM=xterm) and reads the terminal as fast as it can, as a terminal that draws nothing would.
 *   pty_read [-o FILE] COMMAND
 * Standard input is left as it is, so keys come as the command gives them (printf c | ...).
 * The bytes read are dropped, or written to FILE; with -o the terminal's output processing is
 * off, so that FILE holds the bytes as the command wrote them. The exit status is the command's. */
#define _XOPEN_SOURCE 700
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static void die(const char *what) {
    perror(what);
    exit(125);
}

int main(int argc, char **argv) {
    static char buffer[1 << 16];
    int keep = -1;
    int first = 1;
    if (argc == 4 && strcmp(argv[1], "-o") == 0) {
        keep = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (keep < 0) die(argv[2]);
        first = 3;
    }
    if (argc != first + 1) {
        fprintf(stderr, "usage: %s [-o FILE] COMMAND\n", argv[0]);
        return 2;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) die("posix_openpt");
    const char *slaveName = ptsname(master);
    if (slaveName == NULL) die("ptsname");
    pid_t child = fork();
    if (child < 0) die("fork");
    if (child == 0) {
        if (setsid() < 0) die("setsid");
        int slave = open(slaveName, O_RDWR);  /* the first terminal opened: the controlling one */
        if (slave < 0) die(slaveName);
        struct winsize size = {25, 80, 0, 0};
        if (ioctl(slave, TIOCSWINSZ, &size) != 0) die("TIOCSWINSZ");
        struct termios mode;
        if (keep >= 0) {
            if (tcgetattr(slave, &mode) != 0) die("tcgetattr");
            mode.c_oflag &= ~(tcflag_t)OPOST;
            if (tcsetattr(slave, TCSANOW, &mode) != 0) die("tcsetattr");
        }
        if (dup2(slave, STDOUT_FILENO) < 0 || dup2(slave, STDERR_FILENO) < 0) die("dup2");
        close(slave);
        close(master);
        setenv("TERM", "xterm", 1);
        execl("/bin/sh", "sh", "-c", argv[first], (char *)NULL);
        die("/bin/sh");
    }
    for (;;) {
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        /* EIO: every descriptor of the terminal's other side is closed. */
        if (got <= 0) break;
        for (ssize_t at = 0; keep >= 0 && at < got;) {
            ssize_t done = write(keep, buffer + at, (size_t)(got - at));
            if (done < 0) die("write");
            at += done;
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) die("waitpid");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
