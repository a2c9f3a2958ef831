#include "support/manual_clock.h"

#include <cstdio>
#include <cstdlib>

namespace kald::testing {

int ManualClock::Sleep(Watch* watches, std::size_t n, std::optional<TimePoint> deadline) {
    int ready = n == 0 ? 0 : PollWatches(watches, n, 0);
    if (ready != 0) return ready;
    if (!deadline) {
        if (idle_ == Idle::WaitsForAnotherThread && n != 0) return PollWatches(watches, n, -1);
        std::fputs("ManualClock: a sleep without a deadline, and nothing that could end it\n", stderr);
        std::abort();
    }
    // Only ever forward: another thread may have moved the clock past this deadline.
    auto target = deadline->time_since_epoch().count();
    auto now = ticks_.load();
    while (now < target && !ticks_.compare_exchange_weak(now, target)) {
    }
    return 0;
}

}  // namespace kald::testing
