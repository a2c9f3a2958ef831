#pragma once
// SIGTERM, SIGHUP and SIGWINCH turned into a descriptor the pump sleeps on; the handlers
// only write to a pipe, everything else happens on the program's thread.

#include <vector>

namespace kald::host {

class SignalWatch {
public:
    SignalWatch();   // installs the handlers
    ~SignalWatch();  // restores the previous ones
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    int Fd() const { return readFd_; }
    // The signals that arrived since the last call, in order.
    std::vector<int> Take();

private:
    int readFd_ = -1;
};

}  // namespace kald::host
