#include "curses/glyphs.h"

#include <unicode/uchar.h>

#include <cwchar>

#include "base/charset.h"
#include "base/sjis.h"

namespace kald::host {

namespace {

// The PC-98 line-drawing codes 86A2h..86BDh follow the order of Unicode's box drawing block
// from U+2500 (the eight codes the frames use fix the order). Each becomes two narrow glyphs
// that join their neighbours: a shape with a right arm sits in the first column and its arm
// continues in the second; a shape with only a left arm sits in the second column after its
// arm; a light vertical sits left and a heavy one right, as the frame's left and right edges.
constexpr char32_t kLineDrawing[28][2] = {
    {U'─', U'─'}, {U'━', U'━'}, {U'│', U' '}, {U' ', U'┃'},  // 86A2h..86A5h
    {U'┄', U'┄'}, {U'┅', U'┅'}, {U'┆', U' '}, {U' ', U'┇'},  // 86A6h..86A9h
    {U'┈', U'┈'}, {U'┉', U'┉'}, {U'┊', U' '}, {U' ', U'┋'},  // 86AAh..86ADh
    {U'┌', U'─'}, {U'┍', U'━'}, {U'┎', U'─'}, {U'┏', U'━'},  // 86AEh..86B1h
    {U'─', U'┐'}, {U'━', U'┑'}, {U'─', U'┒'}, {U'━', U'┓'},  // 86B2h..86B5h
    {U'└', U'─'}, {U'┕', U'━'}, {U'┖', U'─'}, {U'┗', U'━'},  // 86B6h..86B9h
    {U'─', U'┘'}, {U'━', U'┙'}, {U'─', U'┚'}, {U'━', U'┛'},  // 86BAh..86BDh
};
constexpr std::uint16_t kLineDrawingFirst = 0x86A2;
constexpr std::uint16_t kLineDrawingLast = 0x86BD;

// The main menu's frame glyph: a solid full-width block, drawn as two half blocks.
constexpr std::uint16_t kFrameGlyph = 0xEB94;
constexpr char32_t kFrameHalves[2] = {U'▐', U'▌'};

// Code page 932's own box drawing (849Fh..84BEh) is narrow in Unicode. Its shapes stay in
// the first column, their right arm (0 none, 1 light, 2 heavy) continued in the second, so
// a box built of them stays joined. Indexed from U+2500 to U+254B.
constexpr char kRightArm[] =
    "1200120012001212"   // U+2500
    "0000121200001211"   // U+2510
    "1222000000001122"   // U+2520
    "1122112211221122"   // U+2530
    "111121222122";      // U+2540
static_assert(sizeof kRightArm == 0x254B - 0x2500 + 2);
constexpr char32_t kBoxFirst = 0x2500;
constexpr char32_t kBoxLast = 0x254B;

constexpr char32_t kNarrowStandIn = U'·';  // single-byte graphics and lone halves
// Where a terminal draws ambiguous characters wide: the half-width forms, narrow everywhere.
constexpr char32_t kHalfWidthStandIn = U'･';
constexpr char32_t kHalfWidthArrows[4] = {U'￫', U'￩', U'￪', U'￬'};  // 1Ch..1Fh
constexpr char32_t kWideStandIn = U'〓';    // the geta mark: a character that cannot be shown

bool IsDashedHorizontal(char32_t c) { return c == U'┄' || c == U'┅' || c == U'┈' || c == U'┉'; }

// What a box drawing glyph falls back to where the locale cannot show it.
char32_t AsciiBox(char32_t c) {
    if (c == U' ') return U' ';
    if (c == U'─' || c == U'┄' || c == U'┈') return U'-';
    if (c == U'━' || c == U'┅' || c == U'┉') return U'=';
    if (c == U'│' || c == U'┃' || c == U'┆' || c == U'┇' || c == U'┊' || c == U'┋') return U'|';
    return U'+';
}

int Width(char32_t c) { return ::wcwidth(static_cast<wchar_t>(c)); }

// A glyph promised to take one column; the fallback (ASCII) where the locale disagrees.
char32_t Narrow(char32_t c, char32_t fallback) { return Width(c) == 1 ? c : fallback; }

Glyph Pair(char32_t first, char32_t second) { return Glyph{first, second, 2}; }

Glyph BoxPair(char32_t first, char32_t second) {
    return Pair(Narrow(first, AsciiBox(first)), Narrow(second, AsciiBox(second)));
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }
bool IsPrivateUse(char32_t c) { return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000; }

}  // namespace

bool IsAmbiguous(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH) == U_EA_AMBIGUOUS;
}

CellStyle StyleOf(std::uint8_t attribute) {
    CellStyle s;
    s.colour = ((attribute & pc98::attr::Red) ? 1 : 0) | ((attribute & pc98::attr::Green) ? 2 : 0) |
               ((attribute & pc98::attr::Blue) ? 4 : 0);
    s.blink = (attribute & pc98::attr::Blink) != 0;
    s.reverse = (attribute & pc98::attr::Reverse) != 0;
    s.visible = (attribute & pc98::attr::Visible) != 0;
    return s;
}

GlyphTable::GlyphTable(AmbiguousWidth ambiguous) : wide_(ambiguous == AmbiguousWidth::Wide) {
    const char32_t standIn = Narrow(wide_ ? kHalfWidthStandIn : kNarrowStandIn, U'.');
    constexpr char32_t kArrows[4] = {U'→', U'←', U'↑', U'↓'};
    constexpr char32_t kAsciiArrows[4] = {U'>', U'<', U'^', U'v'};
    for (unsigned code = 0; code < 256; ++code) {
        char32_t c;
        if (code < 0x1C) c = Narrow(0x2400 + code, U'?');  // the control pictures ␀..␛
        else if (code < 0x20) c = Narrow((wide_ ? kHalfWidthArrows : kArrows)[code - 0x1C], kAsciiArrows[code - 0x1C]);
        else if (code < 0x7F) c = code;
        else if (code == 0x7F) c = U' ';
        else if (code >= 0xA1 && code <= 0xDF) c = Narrow(0xFF61 + (code - 0xA1), U'?');  // half-width katakana
        else c = standIn;
        single_[code] = Glyph{c, 0, 1};
    }
    loneHalf_ = Glyph{standIn, 0, 1};
    unknownDouble_ = Width(kWideStandIn) == 2 ? Glyph{kWideStandIn, 0, 2} : Pair(U'?', U'?');
}

Glyph GlyphTable::SingleByte(std::uint8_t code) const { return single_[code]; }

Glyph GlyphTable::DoubleByte(std::uint16_t code) {
    auto it = doubles_.find(code);
    if (it != doubles_.end()) return it->second;
    Glyph g = Convert(code);
    doubles_.emplace(code, g);
    return g;
}

Glyph GlyphTable::Convert(std::uint16_t code) const {
    if (code >= kLineDrawingFirst && code <= kLineDrawingLast) {
        if (wide_) return Ambiguous(kBoxFirst + (code - kLineDrawingFirst));
        const auto& shape = kLineDrawing[code - kLineDrawingFirst];
        return BoxPair(shape[0], shape[1]);
    }
    if (code == kFrameGlyph) {
        const char32_t right = Narrow(kFrameHalves[0], U'#');
        if (!wide_) return Pair(right, Narrow(kFrameHalves[1], U'#'));
        // ▌ is drawn wide where ambiguous characters are, ▐ is not: in reverse video it is ▌.
        Glyph g = Pair(right, right);
        g.secondReversed = right != U'#';
        return g;
    }
    if (!IsLeadByte(static_cast<std::uint8_t>(code >> 8)) || !IsTrailByte(static_cast<std::uint8_t>(code & 0xFF)))
        return unknownDouble_;
    char32_t u = SjisCodeToUnicode(code);
    if (u == 0 || IsControl(u) || IsPrivateUse(u)) return unknownDouble_;
    int w = Width(u);
    if (w == 2) return Glyph{u, 0, 2};
    if (w != 1) return unknownDouble_;
    if (wide_ && IsAmbiguous(u)) return Ambiguous(u);
    if (u >= kBoxFirst && u <= kBoxLast) {
        char arm = kRightArm[u - kBoxFirst];
        char32_t second = arm == '0' ? U' ' : IsDashedHorizontal(u) ? u : arm == '1' ? U'─' : U'━';
        return BoxPair(u, second);
    }
    return Pair(u, U' ');
}

Glyph GlyphTable::Ambiguous(char32_t c) const {
    if (Width(c) != 1) return unknownDouble_;
    Glyph g{c, 0, 2};
    g.ambiguous = true;
    return g;
}

void GlyphTable::LayoutRow(const pc98::TextVram& vram, int row, std::vector<PlacedGlyph>& out) {
    out.clear();
    for (int col = 1; col <= pc98::kColumns;) {
        std::uint16_t code = vram.Code(row, col);
        std::uint16_t attribute = vram.Attr(row, col);
        auto attrByte = static_cast<std::uint8_t>(attribute & 0xFF);
        if (code <= 0xFF) {
            out.push_back({col, single_[code], attrByte});
            ++col;
            continue;
        }
        bool leftHalf = !(attribute & pc98::attr::RightHalf);
        if (leftHalf && col < pc98::kColumns && vram.Code(row, col + 1) == code &&
            (vram.Attr(row, col + 1) & pc98::attr::RightHalf)) {
            out.push_back({col, DoubleByte(code), attrByte});
            col += 2;
            continue;
        }
        out.push_back({col, loneHalf_, attrByte});
        ++col;
    }
}

}  // namespace kald::host
