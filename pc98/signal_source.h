#pragma once
// The signals that reach the process, as the machine takes them: a descriptor that becomes
// readable when one has arrived, and what the ones that arrived mean to the machine. The
// host implements it, and alone knows the signals by their numbers.

#include <vector>

namespace kald::pc98 {

struct HostSignal {
    // The terminal's size changed.
    bool resize = false;
    // Otherwise a signal that ends the program; its number, for the exit status.
    int number = 0;
};

class SignalSource {
public:
    virtual ~SignalSource() = default;
    virtual int Fd() const = 0;
    // What arrived since the last call, in order.
    virtual std::vector<HostSignal> Take() = 0;
};

}  // namespace kald::pc98
