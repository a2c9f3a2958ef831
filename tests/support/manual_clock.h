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

    int Sleep(pollfd* fds, nfds_t n, std::optional<TimePoint> deadline) override {
        if (!deadline) return n == 0 ? 0 : ::poll(fds, n, -1);
        int ready = n == 0 ? 0 : ::poll(fds, n, 0);
        if (ready != 0) return ready;
        // Only ever forward: another thread may have moved the clock past this deadline.
        auto target = deadline->time_since_epoch().count();
        auto now = ticks_.load();
        while (now < target && !ticks_.compare_exchange_weak(now, target)) {
        }
        return 0;
    }

private:
    // Starts well away from zero, so that "a while ago" is a time too.
    std::atomic<Duration::rep> ticks_{std::chrono::duration_cast<Duration>(std::chrono::hours(1)).count()};
};

}  // namespace kald::testing
