#pragma once
// The signals that end the program by default, and SIGWINCH, turned into a descriptor the
// machine sleeps on: the handlers only write to a pipe, everything else happens on the
// program's thread. A signal that ends the program then ends it the orderly way: what was
// recorded is kept, the port and files are closed and the terminal is given back.
//
// The crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) are the crash
// guard's; SIGKILL and SIGSTOP cannot be caught. SIGPIPE is ignored, so that a write to a
// device whose other end has gone fails instead of killing the program, and SIGXFSZ too, so
// that a file grown past its limit fails its write like a full disk.

#include <vector>

#include "pc98/signal_source.h"

namespace kald::host {

// SIGXFSZ ignored for the whole process and whatever it execs, before anything can write a
// file: the journal and a recording may be written long before a station's watch exists, and
// a write past RLIMIT_FSIZE must fail with EFBIG, reported as that write's error, never end
// the process. Called first thing in main.
void IgnoreFileSizeLimit();

class SignalWatch final : public pc98::SignalSource {
public:
    SignalWatch();   // installs the handlers
    ~SignalWatch() override;  // restores the previous ones
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    int Fd() const override { return readFd_; }
    std::vector<pc98::HostSignal> Take() override;

    // The signals watched: those whose default action ends the process, but for the crash
    // signals, SIGPIPE and SIGXFSZ; and SIGWINCH.
    static std::vector<int> Watched();

private:
    int readFd_ = -1;
    std::vector<int> watched_;
};

}  // namespace kald::host
