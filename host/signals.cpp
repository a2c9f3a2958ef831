#include "host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace kald::host {

namespace {

int g_writeFd = -1;
// Set by the handler once its byte is in the pipe: Take() need not ask the pipe while nothing
// has come. The handler may run on any thread (the serial reader's too), so the flag is an
// atomic that is lock-free, as a handler may only touch such.
std::atomic<bool> g_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);
struct sigaction g_previous[NSIG];
struct sigaction g_previousPipe, g_previousFsz;

void OnSignal(int signo) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    if (g_writeFd >= 0) (void)!write(g_writeFd, &b, 1);
    g_pending.store(true, std::memory_order_release);
    errno = saved;
}

}  // namespace

void IgnoreFileSizeLimit() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

std::vector<int> SignalWatch::Watched() {
    std::vector<int> list = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
#ifdef SIGSTKFLT
                             SIGSTKFLT,
#endif
                             SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
                             SIGPWR,
#endif
                             SIGWINCH};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) list.push_back(s);
    return list;
}

SignalWatch::SignalWatch() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readFd_ = fds[0];
    g_writeFd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    watched_ = Watched();
    for (int signo : watched_) sigaction(signo, &sa, &g_previous[signo]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_previousPipe);
    sigaction(SIGXFSZ, &ignore, &g_previousFsz);
}

SignalWatch::~SignalWatch() {
    if (readFd_ < 0) return;
    for (int signo : watched_) sigaction(signo, &g_previous[signo], nullptr);
    sigaction(SIGPIPE, &g_previousPipe, nullptr);
    sigaction(SIGXFSZ, &g_previousFsz, nullptr);
    close(g_writeFd);
    g_writeFd = -1;
    close(readFd_);
}

std::vector<pc98::HostSignal> SignalWatch::Take() {
    std::vector<pc98::HostSignal> out;
    // A byte written after the flag was taken raises it again, so none is left unread.
    if (!g_pending.exchange(false, std::memory_order_acquire)) return out;
    unsigned char buf[64];
    ssize_t n;
    while (readFd_ >= 0 && (n = read(readFd_, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == SIGWINCH) out.push_back({.resize = true});
            else out.push_back({.number = buf[i]});
        }
    }
    return out;
}

}  // namespace kald::host
