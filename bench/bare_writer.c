/* The baseline of the send benchmark: a plain C program that punches a file out as a send
 * does, one byte at a time: DC2, 100 NULs, every byte of the file converted with the same
 * tape code table (CR and spaces left out), 100 NULs, DC4.
 *
 * With "block" it converts the whole tape first and writes it in blocks of 4 KiB; with
 * "paced N" it writes a byte every 1/N s, as a line of N characters a second carries them.
 *
 *   bare_writer DEVICE FILE [block | paced N]
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "tape_table.h"

static unsigned char tx[256], rx[256];

static int block_mode = 0;
static long paced = 0; /* bytes a second; 0: as fast as the line takes them */
static unsigned char* tape;
static size_t tape_len, tape_cap;
static struct timespec next;

static void put(int fd, unsigned char b) {
    if (block_mode) {
        if (tape_len == tape_cap) {
            tape_cap = tape_cap ? tape_cap * 2 : 65536;
            tape = realloc(tape, tape_cap);
        }
        tape[tape_len++] = b;
        return;
    }
    if (paced) {
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
        next.tv_nsec += 1000000000L / paced;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            next.tv_sec++;
        }
    }
    while (write(fd, &b, 1) != 1) {
    }
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bare_writer DEVICE FILE [block | paced N]\n");
        return 2;
    }
    if (argc > 3 && strcmp(argv[3], "block") == 0) block_mode = 1;
    if (argc > 4 && strcmp(argv[3], "paced") == 0) paced = atol(argv[4]);
    clock_gettime(CLOCK_MONOTONIC, &next);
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
    for (size_t done = 0; done < tape_len;) {
        size_t n = tape_len - done < 4096 ? tape_len - done : 4096;
        ssize_t put_now = write(fd, tape + done, n);
        if (put_now > 0) done += (size_t)put_now;
    }
    close(fd);
    return 0;
}
