#pragma once
// A clock that tests drive: it stands still while there is something to do and jumps to the
// next deadline when a sleep would otherwise wait for it, so time-outs pass without real
// waits. Descriptors are still looked at, without waiting.
//
// A sleep without a deadline whose descriptors are not ready would wait for good: the test
// forgot what should end it, and fails at once with a message rather than at ctest's
// time-out. Only where another thread is meant to end such a sleep (a reader that delivers,
// a simulated NC with nothing due) does the test say so, and the sleep then waits for real.

#include <atomic>

#include "base/clock.h"

namespace kald::testing {

class ManualClock final : public Clock {
public:
    enum class Idle { Fails, WaitsForAnotherThread };
    explicit ManualClock(Idle idle = Idle::Fails) : idle_(idle) {}

    TimePoint Now() const override { return TimePoint(Duration(ticks_.load())); }

    void Advance(Duration d) { ticks_ += d.count(); }
    // From now on a sleep without a deadline waits for another thread to make a descriptor
    // ready.
    void LetAnotherThreadWake() { idle_ = Idle::WaitsForAnotherThread; }

    int Sleep(Watch* watches, std::size_t n, std::optional<TimePoint> deadline) override;

private:
    // Starts well away from zero, so that "a while ago" is a time too.
    std::atomic<Duration::rep> ticks_{std::chrono::duration_cast<Duration>(std::chrono::hours(1)).count()};
    std::atomic<Idle> idle_;
};

}  // namespace kald::testing
