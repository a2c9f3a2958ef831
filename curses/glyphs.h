#pragma once
// What each text VRAM cell looks like on a Unicode terminal. Every result is a printable
// glyph of a known width, so nothing the program stores in the VRAM can ever reach the
// terminal as a control sequence.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "host/ambiguous_width.h"
#include "pc98/vram.h"

namespace kald::host {

// A cell as drawn: one column, or two columns taken either by one wide glyph or by two
// narrow ones (the PC-98-only double-width glyphs, and full-width codes whose Unicode
// character is narrow).
struct Glyph {
    char32_t first = U' ';
    char32_t second = 0;  // the second column's glyph; 0 when first is one wide glyph
    int width = 1;        // columns: 1 or 2
    // One character of Unicode's ambiguous width, which the terminal draws in two columns
    // while curses counts it as one: whoever draws it places the cursor after it.
    bool ambiguous = false;
    bool secondReversed = false;  // the second column in reverse video

    bool Wide() const { return width == 2 && second == 0; }
    friend bool operator==(const Glyph&, const Glyph&) = default;
};

// The attribute byte as the terminal shows it.
struct CellStyle {
    int colour = 7;  // 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white (curses order)
    bool blink = false;
    bool reverse = false;
    bool visible = true;  // clear: the secret attribute, the cell shows blank
};
CellStyle StyleOf(std::uint8_t attribute);

// One drawn cell of a row, left to right; col is 1-based and the glyphs of a row cover
// columns 1 to 80 exactly.
struct PlacedGlyph {
    int col = 1;
    Glyph glyph{};
    std::uint8_t attribute = pc98::attr::White;
};

// Whether a terminal's ambiguous width decides how wide the character is drawn.
bool IsAmbiguous(char32_t c);

class GlyphTable {
public:
    // For a terminal that draws ambiguous characters wide, no glyph depends on the terminal's
    // width but the double-width characters that are one ambiguous character (the line
    // drawing, the symbols): each is that character, drawn in its two columns as on the
    // PC-98 screen. The frame's block is half blocks and reverse video, the single-byte
    // stand-ins the half-width forms.
    explicit GlyphTable(AmbiguousWidth ambiguous = AmbiguousWidth::Narrow);

    Glyph SingleByte(std::uint8_t code) const;
    // A double-byte Shift-JIS code (lead << 8 | trail); always two columns.
    Glyph DoubleByte(std::uint16_t code);
    // A half of a double-byte character whose other half is missing.
    Glyph LoneHalf() const { return loneHalf_; }

    // The cells of one row (1-based) as they are drawn.
    void LayoutRow(const pc98::TextVram& vram, int row, std::vector<PlacedGlyph>& out);

private:
    Glyph Convert(std::uint16_t code) const;
    Glyph Ambiguous(char32_t c) const;  // one character in two columns, in a wide terminal

    bool wide_;

    Glyph single_[256];
    Glyph loneHalf_;
    Glyph unknownDouble_;
    std::unordered_map<std::uint16_t, Glyph> doubles_;  // filled as codes are met: iconv is slow
};

}  // namespace kald::host
