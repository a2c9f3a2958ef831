#pragma once
// Should the program ever crash, the terminal must not stay raw and silent: the guard puts
// the saved settings back before the crash takes its course.

#include <termios.h>

namespace kald::host {

// Remembers the terminal's settings and hooks the crash signals (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT). Only async-signal-safe calls happen in the handler.
void GuardTerminalAgainstCrash(int fd, const termios& saved);
// The terminal was given back the ordinary way: the crash signals act as before.
void ReleaseCrashGuard();

}  // namespace kald::host
