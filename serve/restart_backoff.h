#pragma once
// When a station that ended is started again: after 1 s, then 2, 4, ... at most a minute
// apart while its line stays out of reach. A line that was open and then lost has not failed
// as one that cannot be opened fails: it starts over from the first pause.

#include <chrono>
#include <optional>

#include "base/clock.h"

namespace kald::serve {

inline constexpr Clock::Duration kFirstRestartPause = std::chrono::seconds(1);
inline constexpr Clock::Duration kLongestRestartPause = std::chrono::minutes(1);

class RestartBackoff {
public:
    // The station ended at now; opened: its line had been open (idle, or a transfer under
    // way). Gives the pause before it is due again.
    Clock::Duration Ended(bool opened, Clock::TimePoint now);
    // A start that comes of no failure (a new table, a station told to end): the next
    // failure is the first again.
    void Forgive() { failures_ = 0; }
    // Started, or not to be started again: nothing is due.
    void Clear() { due_.reset(); }

    std::optional<Clock::TimePoint> Due() const { return due_; }
    bool DueBy(Clock::TimePoint now) const { return due_ && *due_ <= now; }

private:
    int failures_ = 0;  // ends in a row of a station whose line never opened
    std::optional<Clock::TimePoint> due_;
};

}  // namespace kald::serve
