#define _GNU_SOURCE
/* The least an HTTP server can do for one kept-alive client: read a request's headers and
 * answer with the body given, headers and body in one write, on a socket without Nagle's delay.
 * The web benchmark's baseline.
 *
 *   bare_http PORT BODY_FILE
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bare_http PORT BODY_FILE\n");
        return 2;
    }
    static char body[1 << 20], answer[(1 << 20) + 256], in[16384];
    FILE* f = fopen(argv[2], "rb");
    if (!f) return 1;
    const size_t size = fread(body, 1, sizeof body, f);
    fclose(f);
    const int head = snprintf(answer, 256,
                              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %zu\r\n\r\n", size);
    memcpy(answer + head, body, size);
    const size_t total = (size_t)head + size;

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    struct sockaddr_in at = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1])),
                             .sin_addr = {htonl(INADDR_LOOPBACK)}};
    if (bind(listener, (struct sockaddr*)&at, sizeof at) != 0 || listen(listener, 16) != 0) return 1;
    for (;;) {
        const int c = accept(listener, NULL, NULL);
        if (c < 0) continue;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        size_t have = 0;
        for (;;) {
            const ssize_t n = recv(c, in + have, sizeof in - have, 0);
            if (n <= 0) break;
            have += (size_t)n;
            char* end;
            while ((end = memmem(in, have, "\r\n\r\n", 4)) != NULL) {
                const size_t used = (size_t)(end + 4 - in);
                memmove(in, in + used, have - used);
                have -= used;
                if (send(c, answer, total, MSG_NOSIGNAL) != (ssize_t)total) break;
            }
            if (have == sizeof in) break;
        }
        close(c);
    }
}
