#pragma once
// A clock that tests drive: it stands still while there is something to do and jumps to the
// next deadline when a sleep would otherwise wait for it, so time-outs pass without real
// waits. Descriptors are still looked at, without waiting; a sleep without a deadline waits
// for them for real (a thread that has nothing due then costs nothing).

#include <atomic>

#include "base/clock.h"

namespace kald::testing {

class ManualClock final : public Clock {
public:
    TimePoint Now() const override { return TimePoint(Duration(ticks_.load())); }

    void Advance(Duration d) { ticks_ += d.count(); }

    int Sleep(pollfd* fds, nfds_t n, std::optional<TimePoint> deadline) override;

private:
    // Starts well away from zero, so that "a while ago" is a time too.
    std::atomic<Duration::rep> ticks_{std::chrono::duration_cast<Duration>(std::chrono::hours(1)).count()};
};

}  // namespace kald::testing
