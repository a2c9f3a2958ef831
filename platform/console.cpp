/*
 * Draws text into the machine's text screen and moves its cursor. The calls that take a Site each
 * do their work as one step on boundary_; Write, LineEnd, Beep and the private helpers open none,
 * so they can be combined inside one. Write sorts bytes into characters for Put and codes for
 * Control, while PutGlyphs sends everything to Put. The cursor position is kept in the machine and
 * read afresh for each character, and clearing and scrolling touch rows 1 to kWindowRows.
 */
#include "platform/console.h"

#include "base/sjis.h"
#include "platform/machine/machine.h"

namespace kald {

// The low three bits pick the colour, 8 adds reverse and 16 blink: 20 is 16 + 4, colour 4
// blinking. Higher bits are ignored.
std::uint8_t TextAttribute(int colorCode) {
    static constexpr std::uint8_t kColour[8] = {0x00, 0x20, 0x80, 0xA0, 0x40, 0x60, 0xC0, 0xE0};
    std::uint8_t a = kColour[colorCode & 7] | machine::attr::Visible;
    if (colorCode & 8) a |= machine::attr::Reverse;
    if (colorCode & 16) a |= machine::attr::Blink;
    return a;
}

void Console::ConsoleClear(const Site&) {
    boundary_.Step([&] {
        machine_.Vram().ClearRows(1, kWindowRows);
        machine_.SetCursor(1, 1);
    });
}

void Console::ConsoleSetColor(int foreground, int background, const Site& site) {
    boundary_.Step([&] {
        if (foreground >= 0 && foreground <= 31 && (background == -1 || background == 0)) {
            colorCode_ = foreground;
        } else if (foreground == 0 && background >= 1 && background <= 7) {
            // Foreground 0 on a colour is kept as that colour reversed: 0 on 4 is stored as 12,
            // which TextAttribute reads as colour 4 with Reverse.
            colorCode_ = background + 8;
        } else {
            errors_.RaiseError(err::IllegalFunctionCall, site);
        }
    });
}

void Console::ConsoleLocate(int row, int col, const Site& site) {
    boundary_.Step([&] {
        if (row < 1 || row > kRows || col < 1 || col > kColumns)
            errors_.RaiseError(err::IllegalFunctionCall, site);
        machine_.SetCursor(row, col);
    });
}

void Console::ConsoleWrite(std::string_view text, const Site&) {
    boundary_.Step([&] { Write(text); });
}

void Console::ConsoleWriteLine(std::string_view text, const Site&) {
    boundary_.Step([&] {
        Write(text);
        LineEnd();
    });
}

void Console::ConsoleWriteGlyphsLine(std::string_view text, const Site&) {
    boundary_.Step([&] {
        PutGlyphs(text);
        LineEnd();
    });
}

void Console::ConsoleBeep(const Site&) {
    boundary_.Step([&] { Beep(); });
}

void Console::Beep() { machine_.DosConsoleOut(ctl::Bell); }

void Console::LineEnd() {
    int row = machine_.CursorRow();
    // The test is >= because ConsoleLocate accepts rows up to kRows: a line ended below the window
    // scrolls it and brings the cursor back to its last row.
    if (row >= kWindowRows) {
        machine_.Vram().ScrollUp(1, kWindowRows);
        machine_.SetCursor(kWindowRows, 1);
        ++scrolls_;
    } else {
        machine_.SetCursor(row + 1, 1);
    }
}

void Console::Control(std::uint8_t code) {
    int row = machine_.CursorRow();
    int col = machine_.CursorCol();
    // Put can leave the cursor one past the last column. The moves below treat that as the last
    // column, so CursorLeft then goes to kColumns - 1.
    if (col > kColumns) col = kColumns;
    switch (code) {
        case ctl::Bell: Beep(); break;
        case ctl::Tab:
            // At least one space goes out: from column 3 six spaces lead to column 9, from column
            // 9 eight lead to 17. The second test stops the tab at the end of the row.
            do {
                Put(' ', false);
            } while ((machine_.CursorCol() - 1) % 8 != 0 && machine_.CursorCol() <= kColumns);
            break;
        case ctl::LineFeed:
        // Each code ends a line by itself, so a CR LF pair moves down two rows.
        case ctl::CarriageReturn: LineEnd(); break;
        case ctl::Home: machine_.SetCursor(1, 1); break;
        case ctl::ClearScreen:
            machine_.Vram().ClearRows(1, kWindowRows);
            machine_.SetCursor(1, 1);
            break;
        case ctl::CursorRight:
            if (col < kColumns) machine_.SetCursor(row, col + 1);
            else if (row < kWindowRows) machine_.SetCursor(row + 1, 1);
            else machine_.SetCursor(row, kColumns);
            break;
        case ctl::CursorLeft:
            if (col > 1) machine_.SetCursor(row, col - 1);
            else if (row > 1) machine_.SetCursor(row - 1, kColumns);
            break;
        case ctl::CursorUp:
            if (row > 1) machine_.SetCursor(row - 1, col);
            break;
        case ctl::CursorDown:
            if (row < kWindowRows) machine_.SetCursor(row + 1, col);
            break;
    }
}

void Console::Put(std::uint16_t code, bool doubleByte) {
    int width = doubleByte ? 2 : 1;
    // A double-byte character needs both cells in one row, so in the last column it goes to the
    // next line. A single-byte one still fits there and leaves the cursor at kColumns + 1; the
    // wrap waits for the next character, so a full row followed by a line end moves down just one
    // row.
    if (machine_.CursorCol() + width - 1 > kColumns) LineEnd();
    int row = machine_.CursorRow();
    int col = machine_.CursorCol();
    std::uint16_t attribute = TextAttribute(colorCode_);
    machine_.Vram().Set(row, col, code, attribute);
    if (doubleByte) machine_.Vram().Set(row, col + 1, code, attribute | machine::attr::RightHalf);
    machine_.SetCursor(row, col + width);
}

void Console::Write(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<std::uint8_t>(text[i]);
        // The printable ASCII range is neither a control code nor a lead byte.
        if (b >= 0x20 && b < ctl::Delete) {
            Put(b, false);
            continue;
        }
        if (CharLength(text, i) == 2) {
            Put(static_cast<std::uint16_t>(b << 8 | static_cast<std::uint8_t>(text[i + 1])), true);
            ++i;
            continue;
        }
        switch (b) {
            case ctl::Bell: case ctl::Tab: case ctl::LineFeed: case ctl::Home: case ctl::ClearScreen:
            case ctl::CarriageReturn: case ctl::CursorRight: case ctl::CursorLeft: case ctl::CursorUp:
            case ctl::CursorDown:
                Control(b);
                break;
            case ctl::Delete: Put(' ', false); break;
            default: Put(b, false); break;
        }
    }
}

// Unlike Write, this shows Delete as its own glyph rather than a space; long text still wraps and
// scrolls through Put.
void Console::PutGlyphs(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); i += CharLength(text, i)) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (CharLength(text, i) == 2) {
            Put(static_cast<std::uint16_t>(b << 8 | static_cast<std::uint8_t>(text[i + 1])), true);
        } else {
            Put(b, false);
        }
    }
}

}  // namespace kald
