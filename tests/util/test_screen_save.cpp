#include "util/screen_save.h"

#include "util/pc98_fixture.h"

namespace kald::testing {
namespace {

using ScreenSaveTest = Pc98Test;

// A screen where every cell differs from every other in code and attribute, with a
// double-byte character across the edge of each save area below.
void Pattern(pc98::TextVram& v, std::uint16_t salt) {
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c)
            v.Set(r, c, static_cast<std::uint16_t>(0x21 + (r * 80 + c + salt) % 90),
                  static_cast<std::uint16_t>((r * 7 + c + salt) & 0xFF));
}

void DoubleByteAt(pc98::TextVram& v, int row, int col) {
    v.Set(row, col, 0x8ABF, 0xE1);
    v.Set(row, col + 1, 0x8ABF, 0xE1 | pc98::attr::RightHalf);
}

TEST_F(ScreenSaveTest, RestoreBringsTheAreaBackAndTouchesNothingOutsideIt) {
    struct Case {
        const char* what;
        util::Rect rect;  // top, left, bottom, right
    } cases[] = {
        {"the dialog box", {5, 3, 22, 70}},
        {"the directory list", {11, 51, 19, 68}},
        {"the screen's edges", {1, 2, 25, 78}},
        {"one cell", {12, 40, 12, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const util::Rect& r = c.rect;
        Pattern(vram, 0);
        DoubleByteAt(vram, r.top, r.left - 1);   // its right half inside the area
        DoubleByteAt(vram, r.bottom, r.right + 2 == 80 ? 79 : r.right + 2);
        const pc98::TextVram before = vram;

        const auto size = util::ScreenSaveSize(r);
        EXPECT_EQ(size, 2 * (r.bottom - r.top + 1) * (r.right - r.left + 4));
        std::vector<std::uint16_t> buffer(static_cast<std::size_t>(size) + 1, 0xBEEF);
        util::ScreenSave(services.memory, r, buffer);
        EXPECT_EQ(buffer.back(), 0xBEEF) << "the save writes ScreenSaveSize words";
        // Codes of the area row by row, then its attributes.
        EXPECT_EQ(buffer[0], before.Code(r.top, r.left - 1));
        EXPECT_EQ(buffer[static_cast<std::size_t>(size / 2 - 1)], before.Code(r.bottom, r.right + 2));
        EXPECT_EQ(buffer[static_cast<std::size_t>(size / 2)], before.Attr(r.top, r.left - 1));
        for (int i = 0; i < 25 * 80; ++i) {
            EXPECT_EQ(vram.CodeWord(i), before.CodeWord(i));
            EXPECT_EQ(vram.AttrWord(i), before.AttrWord(i));
        }

        // Everything changes, inside the area and outside; the restore puts back only the area.
        Pattern(vram, 17);
        const pc98::TextVram scribbled = vram;
        util::ScreenRestore(services.memory, r, buffer);
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) {
                const bool inside = row >= r.top && row <= r.bottom && col >= r.left - 1 && col <= r.right + 2;
                const pc98::TextVram& expected = inside ? before : scribbled;
                ASSERT_EQ(vram.Code(row, col), expected.Code(row, col)) << row << "," << col;
                ASSERT_EQ(vram.Attr(row, col), expected.Attr(row, col)) << row << "," << col;
            }
    }
}

}  // namespace
}  // namespace kald::testing
