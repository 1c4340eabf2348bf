/* The least file work a start-up can do: read the reminder file once, write its bytes to the
 * scratch file and to a new file beside it, make the new file durable, rename it over the old
 * and make the rename durable by syncing the folder, as the program does.
 *   floor FILE SCRATCH
 * It parses nothing, so it is a bound for the program, not a target.
 * The scratch file is overwritten in place and cut to length at the end, which is cheaper than
 * emptying it first. */
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void die(const char *what) {
    perror(what);
    exit(1);
}

static void writeAll(int fd, const char *bytes, size_t size) {
    while (size > 0) {
        ssize_t done = write(fd, bytes, size);
        if (done < 0) die("write");
        bytes += done;
        size -= (size_t)done;
    }
}

int main(int argc, char **argv) {
    static char buffer[1 << 20];
    char fresh[4096];
    char folder[4096];
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILE SCRATCH\n", argv[0]);
        return 2;
    }
    snprintf(fresh, sizeof fresh, "%s.new", argv[1]);
    int in = open(argv[1], O_RDONLY);
    int scratch = open(argv[2], O_WRONLY | O_CREAT, 0666);
    int out = open(fresh, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || scratch < 0 || out < 0) die("open");
    off_t length = 0;
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0) die("read");
        if (got == 0) break;
        writeAll(scratch, buffer, (size_t)got);
        writeAll(out, buffer, (size_t)got);
        length += got;
    }
    if (ftruncate(scratch, length) != 0) die("ftruncate");
    if (fsync(out) != 0) die("fsync");
    if (close(out) != 0 || close(scratch) != 0) die("close");
    close(in);
    if (rename(fresh, argv[1]) != 0) die("rename");
    snprintf(folder, sizeof folder, "%s", argv[1]);
    int directory = open(dirname(folder), O_RDONLY | O_DIRECTORY);
    if (directory < 0) die("open the folder");
    if (fsync(directory) != 0) die("fsync the folder");
    close(directory);
    return 0;
}
