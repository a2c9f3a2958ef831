#pragma once
// What every fuzz target that drives the program holds its screen to: each row laid out as
// the terminal draws it covers its 80 columns exactly, cell after cell, and nothing on it is a
// character a terminal would take as a control.

#include <vector>

#include "expect.h"
#include "curses/glyphs.h"
#include "pc98/vram.h"

namespace kald::fuzz {

inline bool Printable(char32_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0); }

inline void ExpectDrawable(const pc98::TextVram& v, host::GlyphTable& glyphs) {
    std::vector<host::PlacedGlyph> row;
    for (int r = 1; r <= pc98::kRows; ++r) {
        glyphs.LayoutRow(v, r, row);
        int col = 1;
        for (const auto& placed : row) {
            Expect(placed.col == col, "a row drawn cell after cell");
            Expect(Printable(placed.glyph.first) && (placed.glyph.second == 0 || Printable(placed.glyph.second)),
                   "nothing drawn that a terminal would take as a control");
            col += placed.glyph.width;
        }
        Expect(col == pc98::kColumns + 1, "a row drawn over its 80 columns exactly");
    }
}

}  // namespace kald::fuzz
