/*
 * Draws a dialog frame row by row from double-byte characters: top edge, blanked middle rows,
 * bottom edge.
 */
#include "util/box.h"

#include <string>

namespace kald::util {

namespace {

// Each a double-byte Shift-JIS code two columns wide.
const std::string kTopLeft = "\x86\xAE";
const std::string kTop = "\x86\xA2";
const std::string kTopRight = "\x86\xB4";
const std::string kLeft = "\x86\xA4";
const std::string kRight = "\x86\xA5";
const std::string kBottomLeft = "\x86\xB7";
const std::string kBottom = "\x86\xA3";
const std::string kBottomRight = "\x86\xBD";

std::string Repeat(const std::string& glyph, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += glyph;
    return s;
}

}  // namespace

void DrawBox(Console& console, const Rect& rect) {
    // Glyph pairs between the corners. With left 10 and right 21, n is 4 and a row takes 2 + 8 + 2
    // = 12 columns, 10 to 21.
    const int n = (rect.right - rect.left - 2) / 2;
    console.ConsoleLocate(rect.top, rect.left);
    console.ConsoleWriteLine(kTopLeft + Repeat(kTop, n) + kTopRight);
    // Outlives the loop because the bottom edge is drawn on the row where it stops.
    int row = rect.top + 1;
    for (; row < rect.bottom; ++row) {
        console.ConsoleLocate(row, rect.left);
        console.ConsoleWriteLine(kLeft + std::string(static_cast<std::size_t>(2 * n), ' ') + kRight);
    }
    console.ConsoleLocate(row, rect.left);
    console.ConsoleWriteLine(kBottomLeft + Repeat(kBottom, n) + kBottomRight);
}

}  // namespace kald::util
