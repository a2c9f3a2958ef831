#include "host/eventfd_wake_up.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kald::host {

EventFdWakeUp::EventFdWakeUp() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

EventFdWakeUp::~EventFdWakeUp() { close(fd_); }

void EventFdWakeUp::Raise() {
    std::uint64_t one = 1;
    // A counter at its limit is readable already: nothing is lost when the write fails.
    (void)!write(fd_, &one, sizeof one);
}

void EventFdWakeUp::Clear() {
    std::uint64_t count;
    (void)!read(fd_, &count, sizeof count);
}

}  // namespace kald::host
