#include "curses/glyphs.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>

namespace kald::host {
namespace {

using pc98::TextVram;
namespace attr = pc98::attr;

class Glyphs : public ::testing::Test {
protected:
    // Widths are the locale's: the program runs in a UTF-8 one (C.UTF-8 at the least).
    static void SetUpTestSuite() { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }

    GlyphTable table;
};

int Width(char32_t c) { return ::wcwidth(static_cast<wchar_t>(c)); }
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// A glyph that takes exactly its columns and can never be a control.
void ExpectDrawable(const Glyph& g, const std::string& what) {
    ASSERT_FALSE(IsControl(g.first)) << what;
    if (g.width == 1) {
        EXPECT_EQ(g.second, 0u) << what;
        EXPECT_EQ(Width(g.first), 1) << what;
    } else {
        ASSERT_EQ(g.width, 2) << what;
        if (g.Wide()) {
            EXPECT_EQ(Width(g.first), 2) << what;
        } else {
            ASSERT_FALSE(IsControl(g.second)) << what;
            EXPECT_EQ(Width(g.first), 1) << what;
            EXPECT_EQ(Width(g.second), 1) << what;
        }
    }
}

std::string Hex(unsigned code) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", code);
    return buf;
}

std::u32string Text(const Glyph& g) {
    std::u32string s(1, g.first);
    if (g.second) s += g.second;
    return s;
}

TEST_F(Glyphs, EverySingleByteIsOnePrintableColumn) {
    for (unsigned code = 0; code < 256; ++code) {
        Glyph g = table.SingleByte(static_cast<std::uint8_t>(code));
        EXPECT_EQ(g.width, 1) << Hex(code);
        ExpectDrawable(g, Hex(code));
    }
}

TEST_F(Glyphs, SingleByteTable) {
    struct Row {
        std::uint8_t code;
        char32_t glyph;
    };
    const Row rows[] = {
        {0x20, U' '}, {0x41, U'A'}, {0x5C, U'\\'}, {0x7E, U'~'},  // ASCII as itself
        {0x7F, U' '},                                           // shown as a space
        {0xA1, U'｡'}, {0xB1, U'ｱ'}, {0xDF, U'ﾟ'},               // half-width katakana
        {0x00, U'␀'}, {0x07, U'␇'}, {0x08, U'␈'}, {0x0D, U'␍'}, {0x1B, U'␛'},  // control pictures
        {0x1C, U'→'}, {0x1D, U'←'}, {0x1E, U'↑'}, {0x1F, U'↓'},
        {0x80, U'·'}, {0x9F, U'·'}, {0xA0, U'·'}, {0xE0, U'·'}, {0xFF, U'·'},  // PC-98 graphics
    };
    for (const Row& r : rows) EXPECT_EQ(table.SingleByte(r.code).first, r.glyph) << Hex(r.code);
    for (unsigned code = 0xA1; code <= 0xDF; ++code)
        EXPECT_EQ(table.SingleByte(static_cast<std::uint8_t>(code)).first, 0xFF61 + (code - 0xA1)) << Hex(code);
}

TEST_F(Glyphs, EveryDoubleByteCodeTakesTwoPrintableColumns) {
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            unsigned code = lead << 8 | trail;
            Glyph g = table.DoubleByte(static_cast<std::uint16_t>(code));
            EXPECT_EQ(g.width, 2) << Hex(code);
            ExpectDrawable(g, Hex(code));
        }
    }
    // Codes that are no Shift-JIS at all get the two-column stand-in too.
    for (unsigned code : {0x0100u, 0x2041u, 0x8100u, 0x817Fu, 0xA0A0u, 0xFFFFu})
        ExpectDrawable(table.DoubleByte(static_cast<std::uint16_t>(code)), Hex(code));
}

TEST_F(Glyphs, FrameGlyphsAreTwoNarrowGlyphs) {
    struct Row {
        std::uint16_t code;
        std::u32string drawn;
    };
    const Row rows[] = {
        {0xEB94, U"▐▌"},  // the main menu's frame block
        {0x86AE, U"┌─"}, {0x86A2, U"──"}, {0x86B4, U"─┒"},  // DrawBox's top row
        {0x86A4, U"│ "}, {0x86A5, U" ┃"},                    // its sides
        {0x86B7, U"┕━"}, {0x86A3, U"━━"}, {0x86BD, U"━┛"},  // its bottom row
    };
    for (const Row& r : rows) {
        Glyph g = table.DoubleByte(r.code);
        EXPECT_EQ(g.width, 2) << Hex(r.code);
        EXPECT_FALSE(g.Wide()) << Hex(r.code);
        EXPECT_EQ(Text(g), r.drawn) << Hex(r.code);
    }
    for (unsigned code = 0x86A2; code <= 0x86BD; ++code) {
        Glyph g = table.DoubleByte(static_cast<std::uint16_t>(code));
        EXPECT_FALSE(g.Wide()) << Hex(code);
        EXPECT_TRUE((g.first >= 0x2500 && g.first <= 0x251B) || (g.second >= 0x2500 && g.second <= 0x251B)) << Hex(code);
    }
}

TEST_F(Glyphs, DrawBoxFrameJoinsUp) {
    // A box frame with n = 3, row by row as the box drawing writes it.
    auto row = [&](std::uint16_t first, std::uint16_t middle, std::uint16_t last, bool blank) {
        std::u32string s = Text(table.DoubleByte(first));
        for (int i = 0; i < 3; ++i) s += blank ? U"  " : Text(table.DoubleByte(middle));
        return s + Text(table.DoubleByte(last));
    };
    EXPECT_EQ(row(0x86AE, 0x86A2, 0x86B4, false), U"┌────────┒");
    EXPECT_EQ(row(0x86A4, 0, 0x86A5, true), U"│        ┃");
    EXPECT_EQ(row(0x86B7, 0x86A3, 0x86BD, false), U"┕━━━━━━━━┛");
}

TEST_F(Glyphs, DoubleByteTable) {
    struct Row {
        std::uint16_t code;
        std::u32string drawn;
        bool wide;
    };
    const Row rows[] = {
        {0x82A0, U"あ", true},  {0x889F, U"亜", true}, {0x8140, U"　", true},
        {0x8260, U"Ａ", true},  {0x815F, U"＼", true},
        {0x839F, U"Α ", false},  // Greek is narrow in Unicode: a space keeps the two columns
        {0x8187, U"∞ ", false},
        {0x849F, U"──", false},  // code page 932's own box drawing joins to the right
        {0x84A0, U"│ ", false},
        {0x84A1, U"┌─", false},
        {0x84A2, U"┐ ", false},
        {0x84AA, U"━━", false},
        {0x84AC, U"┏━", false},
        {0x8540, U"〓", true},   // no character: the geta mark
        {0xF040, U"〓", true},   // user-defined: private use, never shown
    };
    for (const Row& r : rows) {
        Glyph g = table.DoubleByte(r.code);
        EXPECT_EQ(Text(g), r.drawn) << Hex(r.code);
        EXPECT_EQ(g.Wide(), r.wide) << Hex(r.code);
    }
}

// Where the terminal draws ambiguous characters wide, a glyph's columns must not depend on
// it: every glyph is of a width all terminals agree on, or one ambiguous character that
// takes the two columns of its double-width code.
TEST_F(Glyphs, ForAWideTerminalOnlyDoubleWidthCodesAreAmbiguousAndEachIsOneCharacter) {
    GlyphTable wide(AmbiguousWidth::Wide);
    auto expectAgreed = [](const Glyph& g, const std::string& what) {
        if (g.ambiguous) {
            EXPECT_EQ(g.width, 2) << what;
            EXPECT_EQ(g.second, 0u) << what;
            EXPECT_TRUE(IsAmbiguous(g.first)) << what;
            EXPECT_EQ(Width(g.first), 1) << what;  // what curses counts
            return;
        }
        EXPECT_FALSE(IsAmbiguous(g.first)) << what;
        if (g.second) {
            EXPECT_FALSE(IsAmbiguous(g.second)) << what;
        }
    };
    for (unsigned code = 0; code < 256; ++code) {
        Glyph g = wide.SingleByte(static_cast<std::uint8_t>(code));
        EXPECT_FALSE(g.ambiguous) << Hex(code);
        ExpectDrawable(g, Hex(code));
        expectAgreed(g, Hex(code));
    }
    expectAgreed(wide.LoneHalf(), "lone half");
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            Glyph g = wide.DoubleByte(static_cast<std::uint16_t>(lead << 8 | trail));
            EXPECT_EQ(g.width, 2) << Hex(lead << 8 | trail);
            expectAgreed(g, Hex(lead << 8 | trail));
        }
    }

    struct Row {
        std::uint16_t code;
        char32_t drawn;
    };
    const Row rows[] = {
        {0x86A2, U'─'}, {0x86A5, U'┃'}, {0x86AE, U'┌'}, {0x86B4, U'┒'}, {0x86B7, U'┕'}, {0x86BD, U'┛'},
        {0x849F, U'─'}, {0x84A1, U'┌'}, {0x817E, U'×'}, {0x818B, U'°'}, {0x83D3, U'φ'}, {0x8187, U'∞'},
    };
    for (const Row& r : rows) {
        Glyph g = wide.DoubleByte(r.code);
        EXPECT_TRUE(g.ambiguous) << Hex(r.code);
        EXPECT_EQ(g.first, r.drawn) << Hex(r.code);
    }
    // The frame's block: ▐ and ▐ reversed, which is ▌ in every terminal.
    Glyph frame = wide.DoubleByte(0xEB94);
    EXPECT_EQ(Text(frame), U"▐▐");
    EXPECT_TRUE(frame.secondReversed);
    EXPECT_FALSE(frame.ambiguous);
    // Full-width characters stay as they are.
    EXPECT_EQ(wide.DoubleByte(0x82A0), table.DoubleByte(0x82A0));
}

TEST_F(Glyphs, StyleOfEveryColourCode) {
    struct Row {
        std::uint8_t attribute;
        int colour;
        bool blink, reverse;
    };
    // The console's colour attributes, colour into curses' numbering (1 red, 2 green, 4 blue).
    const Row rows[] = {
        {0x01, 0, false, false}, {0x21, 4, false, false}, {0x81, 2, false, false}, {0xA1, 6, false, false},
        {0x41, 1, false, false}, {0x61, 5, false, false}, {0xC1, 3, false, false}, {0xE1, 7, false, false},
        {0xE5, 7, false, true},  {0xC5, 3, false, true},  {0xE3, 7, true, false},  {0xC3, 3, true, false},
        {0xC7, 3, true, true},   {0x07, 0, true, true},
    };
    for (const Row& r : rows) {
        CellStyle s = StyleOf(r.attribute);
        EXPECT_EQ(s.colour, r.colour) << Hex(r.attribute);
        EXPECT_EQ(s.blink, r.blink) << Hex(r.attribute);
        EXPECT_EQ(s.reverse, r.reverse) << Hex(r.attribute);
        EXPECT_TRUE(s.visible) << Hex(r.attribute);
    }
    EXPECT_FALSE(StyleOf(0xE0).visible);  // secret
}

// Columns covered by a row's glyphs: 1..80, each once, in order.
void ExpectCoversRow(const std::vector<PlacedGlyph>& row) {
    int next = 1;
    for (const PlacedGlyph& g : row) {
        EXPECT_EQ(g.col, next);
        next += g.glyph.width;
    }
    EXPECT_EQ(next, pc98::kColumns + 1);
}

void SetDouble(TextVram& v, int row, int col, std::uint16_t code, std::uint8_t attribute = attr::White) {
    v.Set(row, col, code, attribute);
    v.Set(row, col + 1, code, attribute | attr::RightHalf);
}

TEST_F(Glyphs, LayoutPairsHalvesAndFindsLoneOnes) {
    TextVram v;
    SetDouble(v, 3, 1, 0x82A0);                       // あ at 1-2
    v.Set(3, 3, 'A', 0x41);                           // red A
    v.Set(3, 5, 0x82A2, attr::White | attr::RightHalf);  // a right half without its left
    SetDouble(v, 3, 10, 0x82A4);
    v.Set(3, 11, 'x', attr::White);                   // the right half overwritten
    SetDouble(v, 3, 20, 0xEB94, 0x81);                // green frame block
    v.Set(3, 80, 0x82A6, attr::White);                // a left half in the last column
    v.Set(3, 40, 0x0B, attr::White);                  // a control code as a glyph

    std::vector<PlacedGlyph> row;
    table.LayoutRow(v, 3, row);
    ExpectCoversRow(row);
    auto at = [&](int col) -> const PlacedGlyph& {
        for (const PlacedGlyph& g : row)
            if (g.col == col) return g;
        ADD_FAILURE() << "no glyph at column " << col;
        return row.front();
    };
    EXPECT_EQ(at(1).glyph, (Glyph{U'あ', 0, 2}));
    EXPECT_EQ(at(3).glyph.first, U'A');
    EXPECT_EQ(at(3).attribute, 0x41);
    EXPECT_EQ(at(5).glyph, table.LoneHalf());
    EXPECT_EQ(at(10).glyph, table.LoneHalf());
    EXPECT_EQ(at(11).glyph.first, U'x');
    EXPECT_EQ(at(20).glyph, (Glyph{U'▐', U'▌', 2}));
    EXPECT_EQ(at(20).attribute, 0x81);
    EXPECT_EQ(at(40).glyph.first, U'␋');
    EXPECT_EQ(at(80).glyph, table.LoneHalf());
    for (const PlacedGlyph& g : row) ExpectDrawable(g.glyph, "column " + std::to_string(g.col));
}

TEST_F(Glyphs, LayoutOfRowsFullOfDoubleBytes) {
    TextVram v;
    for (int col = 1; col < 80; col += 2) SetDouble(v, 1, col, 0x8ABF);  // 漢 x 40
    for (int col = 2; col < 80; col += 2) SetDouble(v, 2, col, 0x8ABF);  // one column later
    std::vector<PlacedGlyph> row;
    table.LayoutRow(v, 1, row);
    ExpectCoversRow(row);
    EXPECT_EQ(row.size(), 40u);
    table.LayoutRow(v, 2, row);
    ExpectCoversRow(row);
    EXPECT_EQ(row.size(), 41u);
    EXPECT_EQ(row.front().glyph.first, U' ');
    EXPECT_EQ(row.back().glyph.first, U' ');
}

}  // namespace
}  // namespace kald::host
