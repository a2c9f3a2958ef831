/*
 * Compares FormatUtc with fixed texts, for one moment in several forms and for one just before
 * 1970.
 */
#include "base/utc.h"

#include <gtest/gtest.h>

namespace kald {
namespace {

using namespace std::chrono;

TEST(Utc, EachFormOfOneMoment) {
    // Single-digit fields and 56 ms show the zero padding: .056, not .56.
    const auto at = sys_days{year{2027} / 1 / 5} + hours{2} + minutes{3} + seconds{4} + milliseconds{56};
    struct Case {
        UtcForm form;
        const char* text;
    } const cases[] = {
        {UtcForm::kSeconds, "2027-01-05T02:03:04Z"},
        {UtcForm::kMillis, "2027-01-05T02:03:04.056Z"},
        {UtcForm::kStamp, "20270105T020304Z"},
        {UtcForm::kListing, "2027-01-05,02.03"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatUtc(time_point_cast<system_clock::duration>(at), c.form), c.text);
}

TEST(Utc, AMomentBeforeTheEpochKeepsItsMillisecondsInTheirSecond) {
    // Seconds have to round down here: -1 ms is second -1 plus 999 ms, not second 0 minus 1.
    const auto at = system_clock::time_point{} - milliseconds{1};
    EXPECT_EQ(FormatUtc(at, UtcForm::kMillis), "1969-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace kald
