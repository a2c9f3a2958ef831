/* The baseline of the check's memory: a plain C program that reads a file in 64 KiB pieces
 * and counts its lines and the bytes the tape code has no character for, as little as a
 * check over the file can hold.
 *
 *   bare_scan FILE
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bare_scan FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    static unsigned char piece[64 * 1024];
    unsigned long long lines = 0, outside = 0;
    ssize_t n;
    while ((n = read(fd, piece, sizeof piece)) > 0)
        for (ssize_t i = 0; i < n; ++i) {
            if (piece[i] == '\n') ++lines;
            if (piece[i] >= 0x80 || (piece[i] >= 'a' && piece[i] <= 'z')) ++outside;
        }
    close(fd);
    printf("%llu lines, %llu bytes outside the tape code\n", lines, outside);
    return n < 0 ? 1 : 0;
}
