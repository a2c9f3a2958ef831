/*
 * Checks the keyboard helper against the fixture's machine, interrupts and clock. A scan code is
 * an index into a legend table that is empty until InitKeyTable has run, so that call has to come
 * first. Polling takes the keys pressed on the machine and here must leave the clock unmoved.
 */
#include "util/key_scan.h"

#include "util/pc98_fixture.h"

namespace kald::testing {
namespace {

using KeyScanTest = Pc98Test;

TEST_F(KeyScanTest, TheLegendTableFollowsTheScanCodes) {
    util::KeyScan keys{services.interrupts};
    EXPECT_EQ(keys.ScanToChar(0x1E), "") << "no table before InitKeyTable";
    keys.InitKeyTable();
    const std::string table = keys.KeyLegendTable();
    ASSERT_EQ(table.size(), 62u);
    // The literal is split after \x1B and \x0D because a hex escape swallows the hex digits that
    // follow it, here 1 and A.
    EXPECT_EQ(table, std::string("\x1B" "1234567890-^\\" "\x08\x09" "QWERTYUIOP@[" "\x0D"
                                 "ASDFGHJKL;:]ZXCVBNM,./_ xxxxx" "\x1E\x1D\x1C\x1F"));
    struct Case {
        std::int16_t scan;
        std::string ch;
    } cases[] = {
        {0x00, "\x1B"}, {0x0D, "\\"}, {0x0E, "\x08"}, {0x0F, "\x09"}, {0x10, "Q"}, {0x1B, "["}, {0x1C, "\x0D"},
        {0x1D, "A"},    {0x28, "]"},  {0x29, "Z"},    {0x33, "_"},    {0x34, " "}, {0x35, "x"}, {0x39, "x"},
        {0x3A, "\x1E"}, {0x3D, "\x1F"}, {0x3E, ""},   {0x62, ""},     {-1, ""},    {-32768, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(keys.ScanToChar(c.scan), c.ch) << std::hex << c.scan;
}

TEST_F(KeyScanTest, KeyPollTakesOneKeyPerCallOldestFirstAndAFirstEmptyPollDoesNotWait) {
    util::KeyScan keys{services.interrupts};
    const auto start = clock.Now();
    EXPECT_EQ(keys.KeyPoll(), 0);
    EXPECT_EQ(clock.Now(), start);
    // 0x001B has a zero high byte, yet still differs from the empty poll's 0.
    for (std::uint16_t data : {0x1E41, 0x3A1E, 0x001B}) machine.PressKey(pc98::KeyPress{data, 0});
    EXPECT_EQ(keys.KeyPoll(), 0x1E41);
    EXPECT_EQ(keys.KeyPoll(), 0x3A1E);
    EXPECT_EQ(keys.KeyPoll(), 0x001B);
    EXPECT_EQ(keys.KeyPoll(), 0);
    EXPECT_EQ(clock.Now(), start);
}

}  // namespace
}  // namespace kald::testing
