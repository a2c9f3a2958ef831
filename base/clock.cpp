#include "base/clock.h"

#include <poll.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace kald {

int PollTimeout(Clock::TimePoint now, std::optional<Clock::TimePoint> deadline) {
    if (!deadline) return -1;
    if (*deadline <= now) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

int PollWatches(Watch* watches, std::size_t n, int timeout) {
    // A sleep watches a handful of descriptors; more than that take the heap.
    pollfd few[8];
    std::vector<pollfd> many;
    pollfd* fds = few;
    if (n > std::size(few)) {
        many.resize(n);
        fds = many.data();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto events = static_cast<short>((watches[i].input ? POLLIN : 0) | (watches[i].output ? POLLOUT : 0));
        fds[i] = {watches[i].fd, events, 0};
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
    for (std::size_t i = 0; i < n; ++i) watches[i].ready = ready > 0 && fds[i].revents != 0;
    return ready;
}

int SystemClock::Sleep(Watch* watches, std::size_t n, std::optional<TimePoint> deadline) {
    return PollWatches(watches, n, PollTimeout(Now(), deadline));
}

}  // namespace kald
