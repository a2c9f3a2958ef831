// When a station that ended is started again, on a clock the test moves.

#include "serve/restart_backoff.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"

namespace kald::serve {
namespace {

using namespace std::chrono_literals;

TEST(RestartBackoff, ThePauseDoublesWhileTheLineStaysOutOfReachAndStartsOverOnceItWasOpen) {
    testing::ManualClock clock;
    RestartBackoff backoff;
    EXPECT_FALSE(backoff.Due());
    std::vector<long> pauses;
    for (int i = 0; i < 9; ++i) {
        const auto pause = backoff.Ended(false, clock.Now());
        pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(pause).count());
        EXPECT_FALSE(backoff.DueBy(clock.Now() + pause - 1ms));
        clock.Advance(pause);
        EXPECT_TRUE(backoff.DueBy(clock.Now()));
        backoff.Clear();
    }
    EXPECT_EQ(pauses, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    // Its line opened and was lost: the first pause again; a new table forgives as much.
    EXPECT_EQ(backoff.Ended(true, clock.Now()), 1s);
    EXPECT_EQ(backoff.Ended(false, clock.Now()), 2s);
    backoff.Forgive();
    EXPECT_EQ(backoff.Ended(false, clock.Now()), 1s);
    backoff.Clear();
    EXPECT_FALSE(backoff.DueBy(clock.Now() + 1h));
}

}  // namespace
}  // namespace kald::serve
