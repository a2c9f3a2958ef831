/*
 * Checks the text of the progress line with and without its bar, and how report strings are
 * escaped for JSON.
 */
#include "app/commands/progress_line.h"

#include <gtest/gtest.h>

#include "app/commands/report.h"

namespace kald::commands {
namespace {

using namespace std::chrono_literals;

TEST(ProgressText, TellsDoneTotalPercentRateAndTimeLeftWithinTheWidth) {
    // 3000 bytes in 2 s is 1500 B/s, so the other 9000 take 6 s. 12000 / 1024 gives 11.7 KiB, and
    // 25% fills 3 of the bar's 12 cells.
    Progress p{"O1001.NC", 3000, 12000, 2s};
    EXPECT_EQ(ProgressText(p, false), "O1001.NC  3000 B of 11.7 KiB  25%  1500 B/s  0:06 left");
    EXPECT_EQ(ProgressText(p, true), "O1001.NC  [###.........] 3000 B of 11.7 KiB  25%  1500 B/s  0:06 left");
    // A reception knows no total: no percent, no time left.
    EXPECT_EQ(ProgressText({"IN.NC", 960, std::nullopt, 1s}, true), "IN.NC  960 B  960 B/s");
    // A long name gives way, from its start.
    p.name = std::string(100, 'x') + "/O1001.NC";
    const std::string line = ProgressText(p, true);
    EXPECT_LE(line.size(), 79u);
    EXPECT_EQ(line.rfind("...", 0), 0u) << line;
    EXPECT_NE(line.find("xx/O1001.NC  [###"), std::string::npos) << line;
}

TEST(Report, JsonStringsEscapeQuotesControlsAndBytesThatAreNotUtf8) {
    EXPECT_EQ(JsonString("a\"b\\c\n\x01"), R"("a\"b\\c\u000a\u0001")");
    EXPECT_EQ(JsonString("加工.NC"), "\"加工.NC\"");
    // 89h cannot begin a UTF-8 character, so it becomes U+FFFD, while the 41h after it stays "A".
    EXPECT_EQ(JsonString("\x89\x41"),
              "\"\xEF\xBF\xBD"
              "A\"");
}

}  // namespace
}  // namespace kald::commands
