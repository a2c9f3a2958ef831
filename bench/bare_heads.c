#define _GNU_SOURCE
/* The least a machine's page can read of a folder of programs: each O....NC of the folder and
 * of its review folder opened without following a link and its first 4 KiB read, PASSES times.
 * The web benchmark's baseline for a machine's page.
 *
 *   bare_heads FOLDER PASSES
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static long Heads(const char* folder) {
    char head[4096];
    long read_ = 0;
    DIR* dir = opendir(folder);
    if (!dir) return 0;
    struct dirent* e;
    while ((e = readdir(dir))) {
        const size_t n = strlen(e->d_name);
        if (n < 5 || e->d_name[0] != 'O' || strcmp(e->d_name + n - 3, ".NC") != 0) continue;
        const int fd = openat(dirfd(dir), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) read_ += read(fd, head, sizeof head);
        close(fd);
    }
    closedir(dir);
    return read_;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bare_heads FOLDER PASSES\n");
        return 2;
    }
    char review[4096];
    snprintf(review, sizeof review, "%s/.review", argv[1]);
    long total = 0;
    for (int pass = atoi(argv[2]); pass > 0; --pass) total += Heads(argv[1]) + Heads(review);
    return total > 0 ? 0 : 1;
}
