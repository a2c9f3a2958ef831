#pragma once
// What the server tells systemd when it runs as a unit of Type=notify: that it is ready
// (once every line is open or down), the lines' summary as the unit's status, that it is
// stopping, and the watchdog's ping when the unit asks for one. Without $NOTIFY_SOCKET each
// is nothing; with it, libsystemd's sd_notify says it, through the plugin sdnotify.

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"

namespace kald::serve {

class SystemdNotify {
public:
    // Reads the environment and, under systemd, loads the plugin; now: when the first ping
    // is due. A plugin that cannot be loaded is told once, in the server's log, and nothing
    // is told systemd.
    explicit SystemdNotify(Clock::TimePoint now);

    bool Enabled() const { return enabled_; }
    void Ready(const std::string& status);
    void Status(const std::string& status);
    void Stopping();

    // The watchdog's next ping; none without a watchdog.
    std::optional<Clock::TimePoint> Due() const;
    void Ping(Clock::TimePoint now);

private:
    void Tell(const std::string& text) const;

    int (*notify_)(const char*) = nullptr;
    bool enabled_ = false;
    bool ready_ = false;
    std::optional<Clock::Duration> watchdog_;
    Clock::TimePoint next_{};
};

}  // namespace kald::serve

// The plugin's entries.
extern "C" int kald_sd_notify(const char* state);
extern "C" int kald_sd_watchdog_usec(std::uint64_t* usec);
