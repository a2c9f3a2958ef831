/*
 * Draws boxes of several sizes over a screen filled with a marker character and reads the text
 * memory back. Each case pairs a rectangle with the glyph and row counts expected of it, from
 * which the loop builds the expected frame. It also checks the colour, the cells around the frame
 * and the final cursor position.
 */
#include "util/box.h"

#include "util/pc98_fixture.h"

namespace kald::testing {
namespace {

using BoxTest = Pc98Test;

TEST_F(BoxTest, FrameRowsForTheEdgeWidthsAndHeights) {
    // A new case needs a free row and column on every side, since the checks read those neighbours
    // too.
    struct Case {
        const char* what;
        std::int16_t left, top, right, bottom;
        int n;     // line glyphs along the top and bottom
        int rows;  // rows drawn
    } cases[] = {
        {"odd width difference fills left..right", 10, 2, 15, 5, 1, 4},
        {"the file list of the dialog", 5, 11, 50, 19, 21, 9},
        {"right = left + 1: corners and edges only", 20, 3, 21, 6, 0, 4},
        {"even difference reaches one column past right", 10, 2, 14, 4, 1, 3},
        {"bottom = top + 1: top and bottom rows only", 30, 8, 41, 9, 4, 2},
        {"bottom = top still draws two rows", 30, 8, 41, 8, 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vram.Fill('#', 0x41);  // red: anything the box leaves shows as it was
        // The rectangle takes top before left, unlike the case table.
        util::Rect r{c.top, c.left, c.bottom, c.right};
        services.console.ConsoleSetColor(15);
        util::DrawBox(services.console, r);

        // Each glyph covers two columns, so the corners add four: left 10 with n = 1 gives width 6
        // and last 15, even where right is 14.
        const int width = 2 * c.n + 4;
        const int last = c.left + width - 1;
        EXPECT_EQ(RowBytes(vram, c.top, c.left, last), kTl + Times(kT, c.n) + kTr);
        // With two rows drawn there are no side rows and this loop is skipped.
        for (int row = c.top + 1; row < c.top + c.rows - 1; ++row)
            EXPECT_EQ(RowBytes(vram, row, c.left, last), kL + std::string(2 * c.n, ' ') + kR) << row;
        EXPECT_EQ(RowBytes(vram, c.top + c.rows - 1, c.left, last), kBl + Times(kB, c.n) + kBr);
        for (int row = c.top; row < c.top + c.rows; ++row) {
            EXPECT_EQ(vram.Attr(row, c.left) & 0xFF, 0xE5) << row;
            EXPECT_EQ(vram.Attr(row, last) & 0xFF, 0xE5) << row;
            EXPECT_EQ(vram.Code(row, c.left - 1), '#') << row;
            EXPECT_EQ(vram.Code(row, last + 1), '#') << row;
        }
        EXPECT_EQ(RowBytes(vram, c.top - 1, c.left, last), std::string(width, '#'));
        EXPECT_EQ(RowBytes(vram, c.top + c.rows, c.left, last), std::string(width, '#'));
        // Each line ends: the cursor waits at the start of the row below the frame.
        EXPECT_EQ(machine.CursorRow(), c.top + c.rows);
        EXPECT_EQ(machine.CursorCol(), 1);
    }
}

}  // namespace
}  // namespace kald::testing
