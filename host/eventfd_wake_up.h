#pragma once
// The machine's wake-up on an eventfd: a counter that polls readable while it is not zero.

#include "pc98/wake_up.h"

namespace kald::host {

class EventFdWakeUp final : public pc98::WakeUp {
public:
    EventFdWakeUp();  // throws std::system_error when the system gives no eventfd
    ~EventFdWakeUp() override;
    EventFdWakeUp(const EventFdWakeUp&) = delete;
    EventFdWakeUp& operator=(const EventFdWakeUp&) = delete;

    int Fd() const override { return fd_; }
    void Raise() override;
    void Clear() override;

private:
    int fd_;
};

}  // namespace kald::host
