#include "serve/systemd_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

namespace kald::serve {

SystemdNotify::SystemdNotify(Clock::TimePoint now) : enabled_(std::getenv("NOTIFY_SOCKET") != nullptr) {
    // Pinged twice as often as the unit asks, so that a busy moment does not miss it.
    if (std::uint64_t usec = 0; enabled_ && sd_watchdog_enabled(0, &usec) > 0) {
        watchdog_ = std::chrono::microseconds(usec / 2);
        next_ = now;
    }
}

void SystemdNotify::Ready(const std::string& status) {
    ready_ = true;
    if (enabled_) sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void SystemdNotify::Status(const std::string& status) {
    if (enabled_ && ready_) sd_notify(0, ("STATUS=" + status).c_str());
}

void SystemdNotify::Stopping() {
    if (enabled_) sd_notify(0, "STOPPING=1");
}

std::optional<Clock::TimePoint> SystemdNotify::Due() const {
    if (!watchdog_) return std::nullopt;
    return next_;
}

void SystemdNotify::Ping(Clock::TimePoint now) {
    if (!watchdog_ || now < next_) return;
    sd_notify(0, "WATCHDOG=1");
    next_ = now + *watchdog_;
}

}  // namespace kald::serve
