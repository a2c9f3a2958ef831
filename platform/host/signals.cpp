/*
 * Signals become bytes in a pipe: the handler writes the signal number, and Take drains the pipe
 * on the caller's thread. The write end and the previous actions are globals because a handler is
 * passed no object, so one watch may live at a time.
 */
#include "platform/host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kald::host {

namespace {

int g_writeFd = -1;
struct sigaction g_previous[3];
constexpr int kSignals[3] = {SIGTERM, SIGHUP, SIGWINCH};

void OnSignal(int signo) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    if (g_writeFd >= 0) (void)!write(g_writeFd, &b, 1);
    errno = saved;
}

}  // namespace

SignalWatch::SignalWatch() {
    int fds[2];
    // Non-blocking, so a full pipe cannot hang the handler and Take stops once it is empty.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readFd_ = fds[0];
    g_writeFd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
    // A write to a serial device whose other end has gone must come back as an error, not kill us.
    signal(SIGPIPE, SIG_IGN);
}

SignalWatch::~SignalWatch() {
    if (readFd_ < 0) return;
    // Handlers go first, so none writes to a closed descriptor.
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    close(g_writeFd);
    g_writeFd = -1;
    close(readFd_);
}

std::vector<int> SignalWatch::Take() {
    std::vector<int> out;
    unsigned char buf[64];
    ssize_t n;
    while (readFd_ >= 0 && (n = read(readFd_, buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i) out.push_back(buf[i]);
    return out;
}

}  // namespace kald::host
