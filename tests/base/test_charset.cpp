#include "base/charset.h"

#include <gtest/gtest.h>

#include "base/sjis.h"

namespace kald {
namespace {

TEST(ForTerminal, TextFromOutsideNeverReachesTheTerminalAsACommand) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0: Permission denied", "/dev/ttyUSB0: Permission denied"},
        {"プログラム.NC", "プログラム.NC"},
        {"A\x1b[2JB", "A\\x1B[2JB"},
        {"two\nlines\r", "two\\x0Alines\\x0D"},
        {"del\x7f", "del\\x7F"},
        {"c1 \xc2\x9b", "c1 \\xC2\\x9B"},         // CSI as a C1 control
        {"bad \xff\xe3\x81", "bad \\xFF\\xE3\\x81"},  // no UTF-8 at all, and a character cut short
    };
    for (const auto& c : cases) EXPECT_EQ(ForTerminal(c.in), c.out) << c.in;

    // A DOS name is told in the terminal's UTF-8; one that has no UTF-8 form, as escaped bytes.
    EXPECT_EQ(SjisForTerminal(SJ("加工.NC")), "加工.NC");
    EXPECT_EQ(SjisForTerminal("X\x1b.NC"), "X\\x1B.NC");
    EXPECT_EQ(SjisForTerminal("\x85\x40"), "\\x85@");
}

}  // namespace
}  // namespace kald
