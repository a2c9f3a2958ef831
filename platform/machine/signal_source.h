#pragma once
// The signals that reach the process, as the machine takes them: a descriptor that becomes
// readable when one has arrived, and the ones that arrived. The host implements it.

#include <vector>

namespace kald::machine {

class SignalSource {
public:
    virtual ~SignalSource() = default;
    virtual int Fd() const = 0;
    // The signals that arrived since the last call, in order.
    virtual std::vector<int> Take() = 0;
};

}  // namespace kald::machine
