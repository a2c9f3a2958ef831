#pragma once
// Should the program ever crash, the terminal must not stay raw and silent: the guard puts
// the saved settings back before the crash takes its course.

#include <termios.h>

namespace kald::host {

// Remembers the terminal's settings and hooks the crash signals (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, SIGTRAP, SIGSYS). Only async-signal-safe calls happen in the handler.
// fd is the terminal whose settings come back, outFd where the reset sequences go (an
// opening that never blocks, so that a terminal taking no output cannot hang the crash).
void GuardTerminalAgainstCrash(int fd, const termios& saved, int outFd);
// The terminal was given back the ordinary way: the crash signals act as before.
void ReleaseCrashGuard();

}  // namespace kald::host
