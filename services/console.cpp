/*
 * Draws text into the machine's text memory and moves the cursor that pc98_ holds. The public
 * Console calls run their work inside a step boundary and end in the same private helpers, while
 * Write, LineEnd and Beep can be called without one. Write hands printable ASCII to PutPrintable
 * in runs, two-byte characters to Put and other bytes to PutSingle, which tells control codes from
 * glyphs. A full row leaves the cursor at kColumns + 1, and the wrap waits for the next character.
 */
#include "services/console.h"

#include <algorithm>

#include "base/sjis.h"
#include "pc98/pc98.h"

namespace kald {

std::uint8_t TextAttribute(int colorCode) {
    static constexpr std::uint8_t kColour[8] = {0x00, 0x20, 0x80, 0xA0, 0x40, 0x60, 0xC0, 0xE0};
    // The mask keeps the index inside the table; bits 3 and 4 are flags. Code 10 is 8 + 2: entry
    // 2, 0x80, with Visible and Reverse.
    std::uint8_t a = kColour[colorCode & 7] | pc98::attr::Visible;
    if (colorCode & 8) a |= pc98::attr::Reverse;
    if (colorCode & 16) a |= pc98::attr::Blink;
    return a;
}

void Console::ConsoleClear(const Site&) {
    boundary_.Step([&] {
        pc98_.Vram().ClearRows(1, kWindowRows);
        pc98_.SetCursor(1, 1);
    });
}

void Console::ConsoleSetColor(int foreground, int background, const Site& site) {
    boundary_.Step([&] {
        if (foreground >= 0 && foreground <= 31 && (background == -1 || background == 0)) {
            colorCode_ = foreground;
        } else if (foreground == 0 && background >= 1 && background <= 7) {
            // A background is shown as reversed text: background 4 is stored as 12, which
            // TextAttribute splits into colour 4 and Reverse.
            colorCode_ = background + 8;
        } else {
            // This throws, so the colour set before stays in force.
            errors_.RaiseError(err::IllegalFunctionCall, site);
        }
    });
}

void Console::ConsoleLocate(int row, int col, const Site& site) {
    boundary_.Step([&] {
        // The limit here is kRows, not the kWindowRows at which LineEnd scrolls.
        if (row < 1 || row > kRows || col < 1 || col > kColumns)
            errors_.RaiseError(err::IllegalFunctionCall, site);
        pc98_.SetCursor(row, col);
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

void Console::ConsoleWriteBytes(std::string_view bytes, const Site&) {
    boundary_.Step([&] {
        for (std::size_t i = 0; i < bytes.size();) {
            // An unchanged index means that the byte at i is not printable; PutSingle then takes
            // exactly that one, so the loop always advances.
            const std::size_t next = PutPrintable(bytes, i);
            if (next != i) {
                i = next;
                continue;
            }
            PutSingle(static_cast<std::uint8_t>(bytes[i++]));
        }
    });
}

void Console::ConsoleBeep(const Site&) {
    boundary_.Step([&] { Beep(); });
}

void Console::Beep() { pc98_.DosConsoleOut(ctl::Bell); }

void Console::LineEnd() {
    int row = pc98_.CursorRow();
    // A cursor below the window also scrolls it and comes back to its last row.
    if (row >= kWindowRows) {
        pc98_.Vram().ScrollUp(1, kWindowRows);
        pc98_.SetCursor(kWindowRows, 1);
        ++scrolls_;
    } else {
        pc98_.SetCursor(row + 1, 1);
    }
}

void Console::Control(std::uint8_t code) {
    int row = pc98_.CursorRow();
    int col = pc98_.CursorCol();
    // After a full row the column is kColumns + 1; cursor moves count from the last real column,
    // so CursorLeft then lands on kColumns - 1.
    if (col > kColumns) col = kColumns;
    switch (code) {
        case ctl::Bell: Beep(); break;
        case ctl::Tab:
            // A tab writes at least one space, over whatever is there: from column 1 it writes
            // eight and stops at 9. The second test stops it at the row's end instead of wrapping.
            do {
                Put(' ', false);
            } while ((pc98_.CursorCol() - 1) % 8 != 0 && pc98_.CursorCol() <= kColumns);
            break;
        case ctl::LineFeed:
        // Either code alone ends the line, so the pair CR LF moves down two rows.
        case ctl::CarriageReturn: LineEnd(); break;
        case ctl::Home: pc98_.SetCursor(1, 1); break;
        case ctl::ClearScreen:
            pc98_.Vram().ClearRows(1, kWindowRows);
            pc98_.SetCursor(1, 1);
            break;
        case ctl::CursorRight:
            if (col < kColumns) pc98_.SetCursor(row, col + 1);
            else if (row < kWindowRows) pc98_.SetCursor(row + 1, 1);
            else pc98_.SetCursor(row, kColumns);
            break;
        case ctl::CursorLeft:
            if (col > 1) pc98_.SetCursor(row, col - 1);
            else if (row > 1) pc98_.SetCursor(row - 1, kColumns);
            break;
        case ctl::CursorUp:
            if (row > 1) pc98_.SetCursor(row - 1, col);
            break;
        case ctl::CursorDown:
            if (row < kWindowRows) pc98_.SetCursor(row + 1, col);
            break;
    }
}

void Console::Put(std::uint16_t code, bool doubleByte) {
    int width = doubleByte ? 2 : 1;
    // A two-byte character needs both cells on one row: at kColumns it wraps first and leaves that
    // cell as it was, while a single-byte one still fits.
    if (pc98_.CursorCol() + width - 1 > kColumns) LineEnd();
    // Read only now, because LineEnd may have moved the cursor.
    int row = pc98_.CursorRow();
    int col = pc98_.CursorCol();
    std::uint16_t attribute = TextAttribute(colorCode_);
    pc98_.Vram().Set(row, col, code, attribute);
    // Both cells carry the same code; RightHalf alone tells them apart.
    if (doubleByte) pc98_.Vram().Set(row, col + 1, code, attribute | pc98::attr::RightHalf);
    pc98_.SetCursor(row, col + width);
}

namespace {

// The printable ASCII range: neither a control code nor a lead byte.
constexpr bool Printable(std::uint8_t b) { return b >= 0x20 && b < ctl::Delete; }

}  // namespace

std::size_t Console::PutPrintable(std::string_view text, std::size_t at) {
    const std::uint16_t attribute = TextAttribute(colorCode_);
    while (at < text.size() && Printable(static_cast<std::uint8_t>(text[at]))) {
        // What is left of the row at a time: the wrap and the scroll come where Put has them.
        if (pc98_.CursorCol() > kColumns) LineEnd();
        const int row = pc98_.CursorRow();
        const int col = pc98_.CursorCol();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data()) + at;
        int n = 0;
        // With the cursor at kColumns - 2 and five printable bytes, room is 3: three are drawn,
        // then the next pass wraps and draws two. The outer test has already found one printable
        // byte, so n is at least 1.
        for (const int room = std::min<std::size_t>(kColumns - col + 1, text.size() - at); n < room && Printable(bytes[n]);)
            ++n;
        pc98_.Vram().SetRun(row, col, bytes, n, attribute);
        at += static_cast<std::size_t>(n);
        pc98_.SetCursor(row, col + n);
    }
    return at;
}

void Console::PutSingle(std::uint8_t b) {
    switch (b) {
        case ctl::Bell: case ctl::Tab: case ctl::LineFeed: case ctl::Home: case ctl::ClearScreen:
        case ctl::CarriageReturn: case ctl::CursorRight: case ctl::CursorLeft: case ctl::CursorUp:
        case ctl::CursorDown:
            Control(b);
            break;
        case ctl::Delete: Put(' ', false); break;
        // Control codes without an action and unpaired lead bytes are drawn as they are.
        default: Put(b, false); break;
    }
}

void Console::Write(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t next = PutPrintable(text, i); next != i) {
            i = next;
            continue;
        }
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (CharLength(text, i) == 2) {
            // The lead byte goes high: 88 9F becomes 0x889F. CharLength must return 2 only where a
            // second byte exists.
            Put(static_cast<std::uint16_t>(b << 8 | static_cast<std::uint8_t>(text[i + 1])), true);
            i += 2;
            continue;
        }
        PutSingle(b);
        ++i;
    }
}

void Console::PutGlyphs(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); i += CharLength(text, i)) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (CharLength(text, i) == 2) {
            Put(static_cast<std::uint16_t>(b << 8 | static_cast<std::uint8_t>(text[i + 1])), true);
        } else {
            // Going past PutSingle is what keeps a control code from acting: 0x0D fills a cell
            // here.
            Put(b, false);
        }
    }
}

}  // namespace kald
