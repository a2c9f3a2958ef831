#pragma once
// How another thread (a serial device's own reader) wakes the machine's sleeping wait: a
// descriptor the wait sleeps on, made readable by Raise and quiet again by Clear. The host
// implements it.

namespace kald::pc98 {

class WakeUp {
public:
    virtual ~WakeUp() = default;
    virtual int Fd() const = 0;
    // From any thread.
    virtual void Raise() = 0;
    // On the waiting thread, once its sleep has ended on Fd.
    virtual void Clear() = 0;
};

}  // namespace kald::pc98
