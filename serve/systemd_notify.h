#pragma once
// What the server tells systemd when it runs as a unit of Type=notify: that it is ready
// (once every line is open or down), the lines' summary as the unit's status, that it is
// stopping, and the watchdog's ping when the unit asks for one. Without $NOTIFY_SOCKET each
// is nothing.

#include <optional>
#include <string>

#include "base/clock.h"

namespace kald::serve {

class SystemdNotify {
public:
    // Reads the environment; now: when the first ping is due.
    explicit SystemdNotify(Clock::TimePoint now);

    bool Enabled() const { return enabled_; }
    void Ready(const std::string& status);
    void Status(const std::string& status);
    void Stopping();

    // The watchdog's next ping; none without a watchdog.
    std::optional<Clock::TimePoint> Due() const;
    void Ping(Clock::TimePoint now);

private:
    bool enabled_ = false;
    bool ready_ = false;
    std::optional<Clock::Duration> watchdog_;
    Clock::TimePoint next_{};
};

}  // namespace kald::serve
