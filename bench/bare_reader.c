/* The baseline of the reception benchmark: a plain C program that does what a reception
 * does, and nothing more. It opens the line raw, waits for the first "%" (A5h), then
 * converts every byte with the same tape code table, drops CR and spaces, stores LF as
 * CR LF and writes each finished block to the file at once (as KALD does), until the second
 * "%"; then it makes the file and its folder's entry durable, as KALD commits a reception.
 * Then it waits to be told to go, so that its CPU time can be read.
 *
 * With "byte" it reads the line one byte a read, as the simplest reader does; without it, as
 * much as has come.
 *
 *   bare_reader DEVICE FILE [byte]
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "tape_table.h"

static unsigned char tx[256], rx[256];

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: bare_reader DEVICE FILE [byte]\n");
        return 2;
    }
    build_tables(tx, rx);
    int fd = open(argv[1], O_RDWR | O_NOCTTY);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || out < 0) {
        perror("open");
        return 1;
    }
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);

    unsigned char in[4096];
    char block[8192];
    size_t fill = 0;
    int percents = 0;
    while (percents < 2) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) continue;
        ssize_t n = read(fd, in, argc == 4 ? 1 : sizeof in);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && percents < 2; ++i) {
            unsigned char b = in[i];
            if (b == 0xA5) ++percents;
            if (percents < 1) continue;
            if (b == 0x8D || b == 0xA0 || b == 0x20) continue;
            if (b == 0x0A) {
                block[fill++] = '\r';
                block[fill++] = '\n';
                if (write(out, block, fill) < 0) return 1;
                fill = 0;
                continue;
            }
            block[fill++] = (char)rx[b];
            if (fill >= sizeof block - 2) {
                if (write(out, block, fill) < 0) return 1;
                fill = 0;
            }
        }
    }
    block[fill++] = '\r';
    block[fill++] = '\n';
    block[fill++] = 0x1A;
    if (write(out, block, fill) < 0) return 1;
    fsync(out);
    close(out);
    char folder[4096];
    snprintf(folder, sizeof folder, "%s", argv[2]);
    char* slash = strrchr(folder, '/');
    if (slash) *slash = 0;
    int dir = open(slash ? folder : ".", O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    close(fd);
    pause();
    return 0;
}
