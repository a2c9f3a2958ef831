#include "curses/ncurses_terminal.h"

// The terminal's drawing: the machine's screen image put into curses' window, and the
// ambiguous glyphs placed where the terminal's own width of them would misplace the rest.

#include <algorithm>
#include <climits>
#include <cwchar>
#include <string>

#include "curses/terminfo_text.h"

// Curses' function-like macros (clear(), erase(), move() ...) would break the standard
// library's members of the same names.
#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace kald::host {

namespace {

void Put(int y, int x, char32_t c, attr_t attributes, short pair) {
    wchar_t text[2] = {static_cast<wchar_t>(c), L'\0'};
    cchar_t cell;
    setcchar(&cell, text, attributes, pair, nullptr);
    // The last cell of the screen reports ERR (the cursor cannot advance) but is written.
    mvwadd_wch(stdscr, y, x, &cell);
}

// Writes as much of the text as fits in `width` columns at (y, 0).
void PutLine(int y, const std::wstring& text, int width) {
    int used = 0;
    for (wchar_t c : text) {
        int w = ::wcwidth(c);
        if (w < 1 || used + w > width) break;
        Put(y, used, static_cast<char32_t>(c), A_NORMAL, 0);
        used += w;
    }
}

// What curses keeps in the two columns of an ambiguous glyph: a character wide everywhere, so
// that curses and the terminal agree on every column after it.
constexpr char32_t kAmbiguousPlaceholder = U'\u3000';

// The UTF-8 of one character.
std::string Utf8Of(char32_t c) {
    std::mbstate_t state{};
    char out[MB_LEN_MAX];
    const std::size_t n = std::wcrtomb(out, static_cast<wchar_t>(c), &state);
    return n == static_cast<std::size_t>(-1) ? std::string("?") : std::string(out, n);
}

std::string Capability(const char* name) {
    const char* s = tigetstr(name);
    return ValidCapability(s) ? WithoutPadding(s) : std::string();
}

std::string Capability(const char* name, int a, int b = 0) {
    const char* s = tigetstr(name);
    const char* filled = ValidCapability(s) ? tiparm(s, a, b) : nullptr;
    return filled ? WithoutPadding(filled) : std::string();
}

bool SameImage(const ScreenImage& a, const ScreenImage& b) {
    return a.cursorRow == b.cursorRow && a.cursorCol == b.cursorCol && a.cursorVisible == b.cursorVisible &&
           a.mouseVisible == b.mouseVisible && (!a.mouseVisible || (a.mouseRow == b.mouseRow && a.mouseCol == b.mouseCol));
}

}  // namespace

void NcursesTerminal::Render(const ScreenImage& image) {
    if (!started_ || !image.vram) return;
    CheckSize();
    if (!dirty_ && drawnVram_ == image.vram && drawnGeneration_ == image.vram->Generation() && SameImage(drawn_, image))
        return;
    if (!pending_.empty()) {
        // The terminal has not taken the last update yet: this one waits for it, and only
        // the newest image is drawn then.
        wanted_ = image;
        return;
    }
    Draw(image);
    WriteOut(std::nullopt);
}

void NcursesTerminal::Draw(const ScreenImage& image) {
    if (TooSmall()) DrawNotice();
    else DrawImage(image);
    drawn_ = image;
    drawnVram_ = image.vram;
    drawnGeneration_ = image.vram->Generation();
    // Last: the image drawn may be the one that waited.
    wanted_.reset();
    Collect();
}

void NcursesTerminal::DrawNotice() {
    if (dirty_) clearok(curscr, TRUE);
    werase(stdscr);
    std::wstring size = std::to_wstring(cols_) + L" x " + std::to_wstring(rows_);
    PutLine(0, L"KALD needs a terminal of at least 80 x 24 (now " + size + L").", cols_);
    if (rows_ > 1) PutLine(1, L"KALD には 80 x 24 以上の端末が必要です (現在 " + size + L")。", cols_);
    ShowCursor(false);
    wnoutrefresh(stdscr);
    doupdate();
    noticeShown_ = true;
    dirty_ = false;
}

void NcursesTerminal::DrawImage(const ScreenImage& image) {
    bool all = dirty_ || noticeShown_ || drawnVram_ != image.vram;
    // The window scrolled since the last image: what was drawn moves up with it, and only
    // the rows that came in are laid out (a reception scrolls twice for every block).
    const std::uint64_t scrolls = image.vram->Scrolls();
    const std::uint64_t moved = scrolls - drawnScrolls_;
    drawnScrolls_ = scrolls;
    bool scrolled = false;
    bool laidOut[pc98::kRows] = {};
    if (!all && moved > 0) {
        if (moved < static_cast<std::uint64_t>(pc98::kWindowRows) && !drawn_.mouseVisible && rows_ >= pc98::kWindowRows) {
            const int k = static_cast<int>(moved);
            wsetscrreg(stdscr, 0, pc98::kWindowRows - 1);
            scrollok(stdscr, TRUE);
            wscrl(stdscr, k);
            scrollok(stdscr, FALSE);
            for (int r = 0; r < pc98::kWindowRows; ++r) {
                drawnRows_[r] = r + k < pc98::kWindowRows ? drawnRows_[r + k] : ~0ull;
                ambiguousGlyphs_[r] = r + k < pc98::kWindowRows ? std::move(ambiguousGlyphs_[r + k])
                                                                  : std::vector<Placed>{};
            }
            scrolled = true;
        } else {
            all = true;
        }
    }
    if (all) {
        clearok(curscr, TRUE);
        werase(stdscr);
    }
    noticeShown_ = false;
    const int shownRows = std::min(rows_, pc98::kRows);
    auto mouseRow = [](const ScreenImage& i) { return i.mouseVisible ? i.mouseRow : 0; };
    for (int r = 1; r <= shownRows; ++r) {
        // A row is laid out again only when its cells changed or the pointer came or went.
        const bool pointerHere = mouseRow(image) == r || mouseRow(drawn_) == r;
        if (!all && !pointerHere && drawnRows_[r - 1] == image.vram->RowGeneration(r)) continue;
        drawnRows_[r - 1] = image.vram->RowGeneration(r);
        laidOut[r - 1] = true;
        ambiguousGlyphs_[r - 1].clear();
        // Whole rows are rewritten from blank, so a wide glyph never keeps half of itself
        // under a narrow one; curses sends only what differs from the screen.
        wmove(stdscr, r - 1, 0);
        wclrtoeol(stdscr);
        glyphs_.LayoutRow(*image.vram, r, row_);
        for (const PlacedGlyph& g : row_) {
            CellStyle style = StyleOf(g.attribute);
            attr_t a = A_NORMAL;
            if (style.blink) a |= A_BLINK;
            if (style.reverse) a |= A_REVERSE;
            // The driver's text cursor: the cell under the pointer in reverse.
            if (image.mouseVisible && image.mouseRow == r && image.mouseCol >= g.col &&
                image.mouseCol < g.col + g.glyph.width)
                a ^= A_REVERSE;
            short pair = colours_ ? static_cast<short>(style.colour + 1) : 0;
            int x = g.col - 1;
            if (!style.visible) {
                for (int i = 0; i < g.glyph.width; ++i) Put(r - 1, x + i, U' ', a, pair);
            } else if (g.glyph.ambiguous) {
                Put(r - 1, x, kAmbiguousPlaceholder, a, pair);
                ambiguousGlyphs_[r - 1].push_back({x, g.glyph.first, (a & A_REVERSE) != 0, style.blink, style.colour});
            } else {
                Put(r - 1, x, g.glyph.first, a, pair);
                if (g.glyph.width == 2 && !g.glyph.Wide())
                    Put(r - 1, x + 1, g.glyph.second, g.glyph.secondReversed ? a ^ A_REVERSE : a, pair);
            }
        }
    }
    bool cursorShown = image.cursorVisible && image.cursorRow >= 1 && image.cursorRow <= shownRows;
    if (cursorShown) wmove(stdscr, image.cursorRow - 1, std::clamp(image.cursorCol, 1, pc98::kColumns) - 1);
    ShowCursor(cursorShown);
    wnoutrefresh(stdscr);
    doupdate();
    dirty_ = false;

    // Curses cannot be told that the terminal draws a character wider than it counts it:
    // the ambiguous glyphs go over their placeholders once curses is done, each at a cursor
    // placed for it, in the rows curses may have written (after a scroll, the window's).
    placing_.clear();
    for (int r = 1; r <= shownRows; ++r)
        if (laidOut[r - 1] || (scrolled && r <= pc98::kWindowRows)) PlaceAmbiguous(r);
    if (!placing_.empty()) EndPlacing();
}

void NcursesTerminal::PlaceAmbiguous(int row) {
    for (const Placed& p : ambiguousGlyphs_[row - 1]) {
        if (placing_.empty() && cursorState_ == 1) placing_ += Capability("civis");
        placing_ += Capability("cup", row - 1, p.col);
        placing_ += Capability("sgr0");
        if (p.reverse) placing_ += Capability("rev");
        if (p.blink) placing_ += Capability("blink");
        if (colours_) placing_ += Capability("setaf", p.colour) + Capability("setab", COLOR_BLACK);
        placing_ += Utf8Of(p.ch);
    }
}

void NcursesTerminal::EndPlacing() {
    // Back to what curses believes: plain attributes, its cursor where it left it.
    placing_ += Capability("sgr0");
    placing_ += Capability("cup", getcury(stdscr), getcurx(stdscr));
    if (cursorState_ == 1) placing_ += Capability("cnorm");
    Send(placing_);
    vid_attr(A_NORMAL, 0, nullptr);
}

}  // namespace kald::host
