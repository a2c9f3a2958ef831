/*
 * Checks that SetRect sorts two corners given in either order into top, left, bottom and right,
 * and that PointInRect answers -1 inside, edges included, and 0 outside.
 */
#include "util/rect.h"

#include <gtest/gtest.h>

namespace kald::util {
namespace {

TEST(RectTest, CornersInEitherOrderGiveTheSameRectangle) {
    struct Case {
        std::int16_t x1, y1, x2, y2;
        Rect expected;
    } cases[] = {
        {3, 5, 70, 22, {5, 3, 22, 70}},
        {70, 22, 3, 5, {5, 3, 22, 70}},
        {70, 5, 3, 22, {5, 3, 22, 70}},
        {10, 7, 10, 9, {7, 10, 9, 10}},  // one column
        {4, 8, 9, 8, {8, 4, 8, 9}},      // one row
    };
    for (const auto& c : cases) {
        Rect r;
        SetRect(r, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.bottom, c.expected.bottom);
        EXPECT_EQ(r.right, c.expected.right);
    }
}

TEST(RectTest, PointInRectIsInclusiveOnAllFourSidesAndTakesTheColumnFirst) {
    Rect r;
    SetRect(r, 5, 11, 50, 19);
    struct Case {
        std::int16_t col, row, inside;
    } cases[] = {
        {5, 11, -1}, {50, 11, -1}, {5, 19, -1}, {50, 19, -1}, {27, 15, -1},
        {4, 15, 0},  {51, 15, 0},  {27, 10, 0}, {27, 20, 0},
        {11, 5, 0},  // row and column the other way round
    };
    // Column 11, row 5 lies above the top row 11 and gives 0; with the arguments exchanged it
    // would be the corner at column 5, row 11 and give -1.
    for (const auto& c : cases) EXPECT_EQ(PointInRect(c.col, c.row, r), c.inside) << c.col << "," << c.row;
}

}  // namespace
}  // namespace kald::util
