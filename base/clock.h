#pragma once
// Time, as everything that measures it sees it (the DSR time-out, the bell, the render
// throttle, the dialog's double click and held press, the simulated NC's pacing), and the
// one way to sleep: until a descriptor is ready or a moment has come.
//
// The system clock is the steady clock and sleeps in poll(). A clock for tests moves only
// when a sleep has nothing else to wait for: a time-out then passes at once, without a real
// wait, while the order of what happens stays the one a real clock gives.

#include <chrono>
#include <cstddef>
#include <optional>

namespace kald {

// A descriptor a sleep watches: for input, for room to write, or both. A sleep that ends on
// it marks it ready: what was watched for came, or an error or a hang-up, which the next read
// or write tells.
struct Watch {
    int fd = -1;
    bool input = false;
    bool output = false;
    bool ready = false;
};

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint Now() const = 0;

    // Sleeps until one of the descriptors is ready or the deadline has come; without a
    // deadline, until a descriptor is ready. Returns as poll() does: the number of ready
    // descriptors, 0 when the deadline came first, -1 when a signal or an error cut the
    // sleep short (errno says which). n may be 0.
    virtual int Sleep(Watch* watches, std::size_t n, std::optional<TimePoint> deadline) = 0;
};

// The steady clock of the system.
class SystemClock final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    int Sleep(Watch* watches, std::size_t n, std::optional<TimePoint> deadline) override;
};

// poll() over the watches, for timeout milliseconds (-1: no end; 0: a look), marking those
// that are ready; returns as poll() does.
int PollWatches(Watch* watches, std::size_t n, int timeout);

// Milliseconds from now until the deadline for poll(): rounded up, so that a sleep never
// ends before its moment; 0 once it has passed; -1 without a deadline.
int PollTimeout(Clock::TimePoint now, std::optional<Clock::TimePoint> deadline);

}  // namespace kald
