#pragma once
// Rectangles of text cells: the dialogs lay out their boxes and lists with them and hit-test
// the mouse cell against them. Rows and columns count from 1.

#include <cstdint>

namespace kald::util {

// The order of the fields is part of the record: the screen save reads them by position.
struct Rect {
    std::int16_t top = 0;
    std::int16_t left = 0;
    std::int16_t bottom = 0;
    std::int16_t right = 0;
};

// x is a column, y a row; the corners may come in either order.
void SetRect(Rect& rect, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);

// -1 when the cell lies in the rectangle, its edges included; else 0.
std::int16_t PointInRect(std::int16_t col, std::int16_t row, const Rect& rect);

}  // namespace kald::util
