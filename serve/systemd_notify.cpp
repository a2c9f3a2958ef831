/*
 * Tells systemd how the server stands, through entries loaded from a plugin, and stays silent
 * where NOTIFY_SOCKET is unset or an entry is lacking. The constructor settles which; after that
 * the caller asks Due when to wake and calls Ping then.
 */
#include "serve/systemd_notify.h"

#include <cstdlib>

#include "base/plugin.h"
#include "serve/log.h"

// Linked in where the tests link the plugins' code.
#pragma weak kald_sd_notify
#pragma weak kald_sd_watchdog_usec

namespace kald::serve {

SystemdNotify::SystemdNotify(Clock::TimePoint now) {
    if (std::getenv("NOTIFY_SOCKET") == nullptr) return;
    std::string why;
    notify_ = KALD_PLUGIN_ENTRY("sdnotify", kald_sd_notify, &why);
    auto* watchdog = notify_ ? KALD_PLUGIN_ENTRY("sdnotify", kald_sd_watchdog_usec, &why) : nullptr;
    if (!notify_ || !watchdog) {
        Log(kServer, "no systemd notification", why);
        notify_ = nullptr;
        return;
    }
    enabled_ = true;
    // Pinged twice as often as the unit asks, so that a busy moment does not miss it.
    if (std::uint64_t usec = 0; watchdog(&usec) > 0 && usec > 0) {
        // A unit that asks for 30000000 microseconds is pinged every 15 s, the first time at once,
        // as next_ starts at now.
        watchdog_ = std::chrono::microseconds(usec / 2);
        next_ = now;
    }
}

void SystemdNotify::Tell(const std::string& text) const {
    if (enabled_) notify_(text.c_str());
}

void SystemdNotify::Ready(const std::string& status) {
    ready_ = true;
    Tell("READY=1\nSTATUS=" + status);
}

// Dropped before Ready, which sends a status of its own.
void SystemdNotify::Status(const std::string& status) {
    if (ready_) Tell("STATUS=" + status);
}

void SystemdNotify::Stopping() { Tell("STOPPING=1"); }

std::optional<Clock::TimePoint> SystemdNotify::Due() const {
    if (!watchdog_) return std::nullopt;
    return next_;
}

void SystemdNotify::Ping(Clock::TimePoint now) {
    if (!watchdog_ || now < next_) return;
    Tell("WATCHDOG=1");
    next_ = now + *watchdog_;
}

}  // namespace kald::serve
