#include "base/line_pace.h"

#include <gtest/gtest.h>

namespace kald {
namespace {

using namespace std::chrono_literals;

TEST(LinePaceTest, HandsOverNoFasterThanTheLineCarriesAndTellsWhatItStillCarries) {
    // 1000 characters a second, 4 of them ahead of the line.
    const Clock::TimePoint t0{1h};
    LinePace pace(1000, 4, t0);
    EXPECT_EQ(pace.Allowance(t0), 4u);
    EXPECT_EQ(pace.Carrying(t0), 0u);
    pace.Took(4, t0);
    EXPECT_EQ(pace.Allowance(t0), 0u);
    EXPECT_EQ(pace.Carrying(t0), 4u);
    // One more may go once the line has carried one.
    EXPECT_EQ(pace.When(1, t0), t0 + 1ms);
    EXPECT_EQ(pace.Allowance(t0 + 1ms), 1u);
    EXPECT_EQ(pace.When(4, t0), t0 + 4ms);
    EXPECT_EQ(pace.Allowance(t0 + 4ms), 4u);
    EXPECT_EQ(pace.Carrying(t0 + 3ms), 1u);
    EXPECT_EQ(pace.Carrying(t0 + 4ms), 0u);
    EXPECT_EQ(LinePace::Carrying(1000, pace.Clear(), t0 + 2ms), 2u);

    // An idle line saves up nothing beyond its lead: a run after a long silence is the lead.
    EXPECT_EQ(pace.Allowance(t0 + 1h), 4u);
    pace.Took(3, t0 + 1h);
    EXPECT_EQ(pace.Carrying(t0 + 1h), 3u);
    EXPECT_EQ(pace.When(1, t0 + 1h), t0 + 1h) << "one may go at once";
    // Handed over beyond the lead (a write that had to go whole) is carried all the same.
    pace.Took(100, t0 + 1h);
    EXPECT_EQ(pace.Allowance(t0 + 1h + 99ms), 0u);
    EXPECT_EQ(pace.Carrying(t0 + 1h + 99ms), 4u);
    EXPECT_EQ(pace.Carrying(t0 + 1h + 103ms), 0u);
}

}  // namespace
}  // namespace kald
