/* The baseline of the send benchmark: a plain C program that punches a file out as a send
 * does, one byte at a time: DC2, 100 NULs, every byte of the file converted with the same
 * tape code table (CR and spaces left out), 100 NULs, DC4.
 *
 *   bare_writer DEVICE FILE
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "tape_table.h"

static unsigned char tx[256], rx[256];

static void put(int fd, unsigned char b) {
    while (write(fd, &b, 1) != 1) {
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bare_writer DEVICE FILE\n");
        return 2;
    }
    build_tables(tx, rx);
    int fd = open(argv[1], O_RDWR | O_NOCTTY);
    FILE* in = fopen(argv[2], "rb");
    if (fd < 0 || !in) {
        perror("open");
        return 1;
    }
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    put(fd, 0x12);
    for (int i = 0; i < 100; ++i) put(fd, 0);
    int c;
    while ((c = fgetc(in)) != EOF && c != 0x1A) {
        unsigned char line = tx[c];
        if (line != 0x8D && line != 0xA0) put(fd, line);
    }
    for (int i = 0; i < 100; ++i) put(fd, 0);
    put(fd, 0x14);
    close(fd);
    return 0;
}
