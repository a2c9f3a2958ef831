#include "base/clock.h"

#include <poll.h>
#include <time.h>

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

namespace {

// ppoll() over the watches, marking those that are ready; no timeout: no end.
int PollWatchesFor(Watch* watches, std::size_t n, const timespec* timeout) {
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
    const int ready = ::ppoll(fds, static_cast<nfds_t>(n), timeout, nullptr);
    for (std::size_t i = 0; i < n; ++i) watches[i].ready = ready > 0 && fds[i].revents != 0;
    return ready;
}

}  // namespace

int PollWatches(Watch* watches, std::size_t n, int timeout) {
    if (timeout < 0) return PollWatchesFor(watches, n, nullptr);
    const timespec t{timeout / 1000, static_cast<long>(timeout % 1000) * 1'000'000L};
    return PollWatchesFor(watches, n, &t);
}

int SystemClock::Sleep(Watch* watches, std::size_t n, std::optional<TimePoint> deadline) {
    if (!deadline) return PollWatchesFor(watches, n, nullptr);
    // To the microsecond, not the millisecond: a line paced at 115200 bit/s is due again
    // every few hundred of them.
    const auto left = std::max(*deadline - Now(), Duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    return PollWatchesFor(watches, n, &timeout);
}

}  // namespace kald
