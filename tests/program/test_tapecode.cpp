/*
 * Checks the two conversions between plain characters and tape code over their whole input range.
 * The listed characters gain bit 7 on the way out, which makes their count of one bits even, and
 * lose it on the way in; other bytes pass unchanged, except that a received colon becomes the
 * letter O. The first two tests derive their expectations from the hand-written set, and the last
 * pins single bytes.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <set>

#include "program/tapecode.h"

namespace kald::app {
namespace {

// The characters that carry their parity bit, written out independently of the tables.
const std::set<int> kCarryParity = {'1', '2', '4', '7', '8', 'C', 'E', 'F', 'I', 'J', 'L',
                                    'O', 'Q', 'R', 'T', 'W', 'X', 0x7F, 0x08, 0x0D, ' ', '%',
                                    ')', '/', '#', '&', '*', ',', ';', '=', '>', '@'};

TEST(TapeCode, AllBytesBothWays) {
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<std::uint8_t>(b);
        int wantTx = kCarryParity.count(b) ? (b | 0x80) : b;
        int wantRx = b;
        // Bit 7 comes off only where the low seven bits are in the set: CFh becomes 4Fh, while DBh
        // stays, since 5Bh is not listed.
        if (b >= 0x80 && kCarryParity.count(b & 0x7F)) wantRx = b & 0x7F;
        if (b == ':') wantRx = 'O';
        EXPECT_EQ(TxTapeCode(byte), wantTx) << std::hex << b;
        EXPECT_EQ(RxTapeCode(byte), wantRx) << std::hex << b;
    }
}

TEST(TapeCode, TableCharactersHaveOddCountAndRoundTrip) {
    for (int plain : kCarryParity) {
        EXPECT_EQ(std::bitset<8>(plain).count() % 2, 1u) << plain;
        auto line = TxTapeCode(static_cast<std::uint8_t>(plain));
        EXPECT_EQ(std::bitset<8>(line).count() % 2, 0u) << plain;
        EXPECT_EQ(RxTapeCode(line), plain);
    }
}

TEST(TapeCode, NamedCases) {
    struct Case { std::uint8_t (*f)(std::uint8_t); int in, out; };
    const Case cases[] = {
        {TxTapeCode, 'N', 'N'}, {TxTapeCode, 'O', 0xCF}, {TxTapeCode, '=', 0xBD}, {TxTapeCode, 0xBD, 0xBD},
        {TxTapeCode, 'a', 'a'}, {TxTapeCode, '[', '['}, {TxTapeCode, ':', ':'},
        {RxTapeCode, 0xCF, 'O'}, {RxTapeCode, ':', 'O'}, {RxTapeCode, 'O', 'O'}, {RxTapeCode, 0xBD, '='},
        {RxTapeCode, 0xDB, 0xDB}, {RxTapeCode, 0xFF, 0x7F}, {RxTapeCode, 0x88, 0x08},
    };
    for (const Case& c : cases) EXPECT_EQ(c.f(static_cast<std::uint8_t>(c.in)), c.out) << std::hex << c.in;
}

}  // namespace
}  // namespace kald::app
