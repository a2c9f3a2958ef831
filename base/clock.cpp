#include "base/clock.h"

#include <algorithm>
#include <limits>

namespace kald {

int PollTimeout(Clock::TimePoint now, std::optional<Clock::TimePoint> deadline) {
    if (!deadline) return -1;
    if (*deadline <= now) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

int SystemClock::Sleep(pollfd* fds, nfds_t n, std::optional<TimePoint> deadline) {
    return ::poll(fds, n, PollTimeout(Now(), deadline));
}

}  // namespace kald
