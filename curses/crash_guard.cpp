/*
 * Hooks the crash signals with a handler that restores the terminal and then lets the signal take
 * its default action.
 */
#include "curses/crash_guard.h"

#include <signal.h>
#include <unistd.h>

namespace kald::host {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
int g_fd = -1;
int g_outFd = -1;
termios g_saved{};
struct sigaction g_previous[kCount];

void OnCrash(int signo) {
    if (g_fd >= 0) {
        tcsetattr(g_fd, TCSANOW, &g_saved);
        // Mouse reporting off, colours normal, cursor shown, and a fresh line for the shell.
        static const char kReset[] = "\x1b[?1003l\x1b[?1002l\x1b[?1006l\x1b[0m\x1b[?25h\r\n";
        (void)!write(g_outFd, kReset, sizeof kReset - 1);
    }
    // The signal is blocked while its handler runs, so the raised one is delivered, with the
    // default action, once OnCrash returns.
    signal(signo, SIG_DFL);
    raise(signo);
}

}  // namespace

void GuardTerminalAgainstCrash(int fd, const termios& saved, int outFd) {
    // Filled in before the handlers are installed, since OnCrash reads all three.
    g_saved = saved;
    g_fd = fd;
    g_outFd = outFd;
    struct sigaction sa {};
    sa.sa_handler = OnCrash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int i = 0; i < kCount; ++i) sigaction(kCrashSignals[i], &sa, &g_previous[i]);
}

void ReleaseCrashGuard() {
    // g_fd also marks the guard as set: without it there is nothing in g_previous to put back.
    if (g_fd < 0) return;
    for (int i = 0; i < kCount; ++i) sigaction(kCrashSignals[i], &g_previous[i], nullptr);
    g_fd = -1;
}

}  // namespace kald::host
