#include "pc98/vram.h"

#include <gtest/gtest.h>

namespace kald::pc98 {
namespace {

// Every cell marked with its own row and column, so that a moved cell shows where it came from.
std::uint16_t Mark(int row, int col) { return static_cast<std::uint16_t>(row << 8 | col); }

TEST(TextVram, ScrollingTheWindowMovesRowsUpAndKeepsRow25AndThePlaneOffsetsAgree) {
    TextVram v;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) v.Set(r, c, Mark(r, c), static_cast<std::uint16_t>(r));

    for (int scrolls = 1; scrolls <= 30; ++scrolls) {
        v.ScrollUp(1, kWindowRows);
        for (int r = 1; r <= kRows; ++r) {
            const int from = r == kRows ? kRows : r + scrolls;  // the row whose cells are here now
            for (int c : {1, 40, kColumns}) {
                const int index = TextVram::Index(r, c);
                const std::uint16_t want = from <= kWindowRows || r == kRows ? Mark(from, c) : 0x20;
                ASSERT_EQ(v.Code(r, c), want) << scrolls << " " << r << " " << c;
                ASSERT_EQ(std::as_const(v).CodeWord(index), v.Code(r, c));
                ASSERT_EQ(std::as_const(v).AttrWord(index), v.Attr(r, c));
            }
        }
    }
    // A word written by its offset lands where the row and column say.
    v.CodeWord(TextVram::Index(3, 7)) = 0x4141;
    EXPECT_EQ(v.Code(3, 7), 0x4141);
    v.ClearRows(1, kWindowRows);
    EXPECT_EQ(v.Code(3, 7), 0x20);
    EXPECT_EQ(v.Code(kRows, 1), Mark(kRows, 1));
}

TEST(TextVram, ScrollingPartOfTheWindowMovesOnlyThoseRows) {
    TextVram v;
    for (int r = 1; r <= kRows; ++r) v.Set(r, 1, Mark(r, 1), 0xE1);
    v.ScrollUp(1, kWindowRows);
    v.ScrollUp(5, 10);
    EXPECT_EQ(v.Code(4, 1), Mark(5, 1));
    EXPECT_EQ(v.Code(5, 1), Mark(7, 1));
    EXPECT_EQ(v.Code(9, 1), Mark(11, 1));
    EXPECT_EQ(v.Code(10, 1), 0x20);
    EXPECT_EQ(v.Code(11, 1), Mark(12, 1));
}

}  // namespace
}  // namespace kald::pc98
