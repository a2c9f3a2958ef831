/*
 * Puts corner pairs in order, so that the hit test can compare each edge once.
 */
#include "util/rect.h"

#include <algorithm>

namespace kald::util {

void SetRect(Rect& rect, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    rect.left = std::min(x1, x2);
    rect.right = std::max(x1, x2);
    rect.top = std::min(y1, y2);
    rect.bottom = std::max(y1, y2);
}

std::int16_t PointInRect(std::int16_t col, std::int16_t row, const Rect& rect) {
    // An unordered rectangle, such as left 9 and right 4, contains no cell.
    return (rect.left <= col && col <= rect.right && rect.top <= row && row <= rect.bottom) ? -1 : 0;
}

}  // namespace kald::util
