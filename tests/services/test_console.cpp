/*
 * Drives a Console on a simulated PC-98 and checks what reaches the text memory, the cursor, the
 * bell and the step counter. The fixture joins the machine to a fake terminal and a hand-moved
 * clock, so nothing depends on a real screen or on real time. Text goes in through the console's
 * services, and the results are read back from the machine's cells and cursor. Rows 1 to 24 form
 * the window that clears and scrolls, while row 25 is reached only by an explicit locate.
 */
#include <gtest/gtest.h>

#include <functional>

#include "services/console.h"
#include "pc98/pc98.h"
#include "support/counting_steps.h"
#include "support/fake_terminal.h"
#include "support/manual_clock.h"
#include "support/raised.h"
#include "base/sjis.h"
#include "support/vram_text.h"

namespace kald {
namespace {

using pc98::attr::RightHalf;
using testing::ErrorOf;
using testing::RowBytes;

class ConsoleTest : public ::testing::Test {
protected:
    testing::ManualClock clock;
    testing::FakeTerminal terminal;
    // Members are built in the order they are declared and destroyed in reverse. The machine
    // refers to the clock and the terminal, and the console to the machine, the boundary and the
    // errors, so each must stay below what it uses.
    pc98::Pc98 m{clock, {.terminal = &terminal}};
    testing::CountingSteps boundary;
    ErrorMechanism errors;
    Console console{m, boundary, errors};

    int Row() const { return m.CursorRow(); }
    int Col() const { return m.CursorCol(); }
};

TEST_F(ConsoleTest, ColourCodesGiveTheirAttributes) {
    struct Case { int code; std::uint8_t attribute; };
    // The low three bits of the code pick the colour: 1 adds 20h, 2 adds 80h and 4 adds 40h. Code
    // 8 adds 04h, 16 adds 02h, and 01h is set throughout. So 24 + 2 gives 80h + 04h + 02h + 01h =
    // 87h.
    const Case cases[] = {{0, 0x01}, {1, 0x21}, {3, 0xA1}, {7, 0xE1}, {8 + 6, 0xC5}, {15, 0xE5},
                          {16 + 6, 0xC3}, {24 + 2, 0x87}, {31, 0xE7}, {4, 0x41}, {5, 0x61}, {2, 0x81}};
    for (const Case& c : cases) EXPECT_EQ(TextAttribute(c.code), c.attribute) << c.code;
}

TEST_F(ConsoleTest, SetColorAcceptsForegroundOrReversedBackgroundOnly) {
    // A background with foreground 0 is kept as the reversed colour, 8 + 7 = 15.
    console.ConsoleSetColor(0, 7);
    EXPECT_EQ(console.ColorCode(), 15);
    console.ConsoleSetColor(22, 0);
    EXPECT_EQ(console.ColorCode(), 22);
    struct Case { int fg, bg; };
    // Foreground and background may not both be given, as in 7,7 and 3,1; the other pairs are out
    // of range. A refused call must leave the earlier code 22 in force.
    for (Case c : {Case{7, 7}, Case{32, -1}, Case{-1, -1}, Case{0, 8}, Case{3, 1}}) {
        EXPECT_EQ(ErrorOf([&] { console.ConsoleSetColor(c.fg, c.bg); }), 5) << c.fg << "," << c.bg;
        EXPECT_EQ(console.ColorCode(), 22);
    }
}

TEST_F(ConsoleTest, LocateAllowsRow25AndRefusesOutside) {
    console.ConsoleLocate(25, 1);
    EXPECT_EQ(Row(), 25);
    console.ConsoleLocate(3, 4);
    // One step beyond each limit of row and column. The cursor must stay at 3,4, so the check has
    // to come before any move.
    for (auto [r, c] : {std::pair{26, 1}, {0, 1}, {1, 81}, {1, 0}})
        EXPECT_EQ(ErrorOf([&] { console.ConsoleLocate(r, c); }), 5);
    EXPECT_EQ(Row(), 3);
    EXPECT_EQ(Col(), 4);
}

TEST_F(ConsoleTest, ClearBlanksTheWindowInWhiteAndKeepsRow25) {
    // Filling the cells with a mark in another colour shows which ones the clear really touches.
    // Row 25 then holds KEEP and 76 marks, 80 cells in all.
    m.Vram().Fill('#', 0x41);
    console.ConsoleLocate(25, 1);
    console.ConsoleWrite("KEEP");
    console.ConsoleSetColor(15);
    console.ConsoleLocate(5, 5);
    console.ConsoleClear();
    for (int r = 1; r <= 24; ++r)
        for (int c = 1; c <= 80; ++c) {
            ASSERT_EQ(m.Vram().Code(r, c), 0x20) << r << "," << c;
            // Blank cells take white, E1h, and not the current code 15, which would be E5h. The
            // current code itself survives the clear and colours the next text.
            ASSERT_EQ(m.Vram().Attr(r, c), 0xE1) << r << "," << c;
        }
    EXPECT_EQ(RowBytes(m.Vram(), 25), "KEEP" + std::string(76, '#'));
    EXPECT_EQ(Row(), 1);
    EXPECT_EQ(Col(), 1);
    EXPECT_EQ(console.ColorCode(), 15);
    console.ConsoleWrite("R");
    EXPECT_EQ(m.Vram().Attr(1, 1), 0xE5);
}

TEST_F(ConsoleTest, PendingWrapAtColumn81) {
    console.ConsoleLocate(2, 1);
    // Filling column 80 leaves the cursor at 81 on the same row. The wrap happens only when
    // another character arrives, so a full line does not move on by itself.
    console.ConsoleWrite(std::string(80, 'a'));
    EXPECT_EQ(Row(), 2);
    EXPECT_EQ(Col(), 81);
    console.ConsoleWrite("b");
    EXPECT_EQ(m.Vram().Code(3, 1), 'b');
    EXPECT_EQ(Col(), 2);
}

TEST_F(ConsoleTest, DoubleByteCharacterAtColumn80MovesToTheNextRow) {
    console.ConsoleLocate(2, 80);
    console.ConsoleWrite("\x82\xA0");  // a full-width character
    // The character cannot be split over two rows, so the last cell becomes a space. Both cells on
    // the next row hold the full code, and only the attribute tells the right half from the left.
    EXPECT_EQ(m.Vram().Code(2, 80), 0x20);
    EXPECT_EQ(m.Vram().Code(3, 1), 0x82A0);
    EXPECT_EQ(m.Vram().Code(3, 2), 0x82A0);
    EXPECT_TRUE(m.Vram().Attr(3, 2) & RightHalf);
    EXPECT_FALSE(m.Vram().Attr(3, 1) & RightHalf);
    EXPECT_EQ(Col(), 3);
}

TEST_F(ConsoleTest, ControlCodesMoveTheCursor) {
    struct Case { int row, col; std::string text; int wantRow, wantCol; };
    // CR and LF each start a new row by themselves, so a CR LF pair moves down two. Tab stops lie
    // at 1, 9, 17 and so on: from column 8 the tab goes to 9, and from 9 on to 17. Left and right
    // cross row ends but stop at the corners of the window. Bytes 08h and 7Fh move one cell
    // because they are written as characters.
    const Case cases[] = {
        {5, 10, "\x0D", 6, 1},        {5, 10, "\x0A", 6, 1},       {5, 10, "\x0B", 1, 1},
        {5, 80, "\x1C", 6, 1},        {24, 80, "\x1C", 24, 80},    {5, 1, "\x1D", 4, 80},
        {1, 1, "\x1D", 1, 1},         {1, 5, "\x1E", 1, 5},        {24, 5, "\x1F", 24, 5},
        {5, 5, "\x1E", 4, 5},         {5, 1, "\x09", 5, 9},        {5, 9, "\x09", 5, 17},
        {5, 8, "\x09", 5, 9},         {5, 10, "\x08", 5, 11},      {5, 10, "\x7F", 5, 11},
    };
    for (const Case& c : cases) {
        console.ConsoleLocate(c.row, c.col);
        console.ConsoleWrite(c.text);
        EXPECT_EQ(Row(), c.wantRow) << "byte " << int(static_cast<unsigned char>(c.text[0]));
        EXPECT_EQ(Col(), c.wantCol) << "byte " << int(static_cast<unsigned char>(c.text[0]));
    }
}

TEST_F(ConsoleTest, OtherControlCodesAreGlyphsAndDelIsASpace) {
    console.ConsoleLocate(3, 1);
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end.
    console.ConsoleWrite(std::string("\x08\x1B\x00\x7F", 4));
    EXPECT_EQ(m.Vram().Code(3, 1), 0x08);
    EXPECT_EQ(m.Vram().Code(3, 2), 0x1B);
    EXPECT_EQ(m.Vram().Code(3, 3), 0x00);
    EXPECT_EQ(m.Vram().Code(3, 4), 0x20);
}

TEST_F(ConsoleTest, GlyphTextShowsEveryControlCodeAndActsOnNone) {
    console.ConsoleWrite("KEEP");
    // Ten control bytes and one double-byte character. Had any of them acted, the cells from
    // column 5 on would not hold them in order, KEEP could be gone or the bell would have rung.
    const std::string name = std::string("\x07\x09\x0A\x0B\x0C\x0D\x1C\x1D\x1E\x1F", 10) + SJ("名");
    console.ConsoleLocate(3, 5);
    console.ConsoleWriteGlyphsLine(name);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(m.Vram().Code(3, 5 + static_cast<int>(i)), static_cast<unsigned char>(name[i])) << i;
    EXPECT_EQ(RowBytes(m.Vram(), 3, 15, 16), SJ("名"));
    EXPECT_EQ(RowBytes(m.Vram(), 1, 1, 4), "KEEP");
    EXPECT_EQ(terminal.bells, 0);
    EXPECT_EQ(Row(), 4);
    EXPECT_EQ(Col(), 1);
}

TEST_F(ConsoleTest, BytesOffTheLineShowAsTheyWouldOneByOne) {
    // Each text written whole as bytes off the line, on one screen, and a byte at a time, on
    // another, from the same place: every cell, the cursor and the scrolls must agree.
    struct Screen {
        testing::ManualClock clock;
        testing::FakeTerminal terminal;
        pc98::Pc98 m{clock, {.terminal = &terminal}};
        testing::CountingSteps boundary;
        ErrorMechanism errors;
        Console console{m, boundary, errors};
    };
    const struct {
        const char* what;
        std::string bytes;
        int row, col;
    } cases[] = {
        {"a lead byte stands alone", "\x82\xA0N1\x88", 3, 1},
        {"a run past the row's end wraps", std::string(90, 'X'), 5, 75},
        {"a run on the last row scrolls the window", "G01X12.345Y-67.890F300\r\nM30\r\n", 24, 70},
        {"a pending wrap then a control code", std::string(6, 'Y') + "\t\x7F\x1C\x1D", 2, 75},
        {"control codes, DEL and bytes with bit 7", "\x07\x0B\x7F\xFF\x80\x1F\x1E\x0C%", 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Screen whole, each;
        for (Screen* s : {&whole, &each}) {
            s->console.ConsoleSetColor(5);
            s->console.ConsoleLocate(c.row, c.col);
        }
        const int stepsBefore = whole.boundary.steps;
        whole.console.ConsoleWriteBytes(c.bytes);
        // However many bytes it is given, the whole text counts as a single step.
        EXPECT_EQ(whole.boundary.steps, stepsBefore + 1);
        // Given alone, a lead byte has no trail byte to join, so it takes one cell. Writing the
        // bytes in one call must not pair them either.
        for (char b : c.bytes) each.console.ConsoleWrite(std::string(1, b));
        EXPECT_EQ(whole.m.CursorRow(), each.m.CursorRow());
        EXPECT_EQ(whole.m.CursorCol(), each.m.CursorCol());
        EXPECT_EQ(whole.console.Scrolls(), each.console.Scrolls());
        for (int row = 1; row <= kRows; ++row)
            for (int col = 1; col <= kColumns; ++col) {
                ASSERT_EQ(whole.m.Vram().Code(row, col), each.m.Vram().Code(row, col)) << row << "," << col;
                ASSERT_EQ(whole.m.Vram().Attr(row, col), each.m.Vram().Attr(row, col)) << row << "," << col;
            }
    }
}

TEST_F(ConsoleTest, CrLfOnRow24ScrollsTwiceAndRow25StaysPut) {
    console.ConsoleLocate(25, 1);
    console.ConsoleWrite("FIXED");
    for (int r = 1; r <= 24; ++r) {
        console.ConsoleLocate(r, 1);
        // Row r starts with its own letter, A to X, so the letter found later in a row tells how
        // far the window has scrolled.
        console.ConsoleWrite(std::string(1, static_cast<char>('A' + r - 1)));
    }
    console.ConsoleLocate(24, 3);
    console.ConsoleWrite("\r\n");
    EXPECT_EQ(m.Vram().Code(1, 1), 'C');
    EXPECT_EQ(m.Vram().Code(22, 1), 'X');
    EXPECT_EQ(m.Vram().Code(23, 1), ' ');
    EXPECT_EQ(m.Vram().Code(24, 1), ' ');
    EXPECT_EQ(RowBytes(m.Vram(), 25, 1, 5), "FIXED");
    EXPECT_EQ(Row(), 24);
    // A line end on row 25 scrolls the window too and lands on row 24.
    console.ConsoleLocate(25, 6);
    console.ConsoleWriteLine("");
    EXPECT_EQ(Row(), 24);
    EXPECT_EQ(m.Vram().Code(1, 1), 'D');
    EXPECT_EQ(RowBytes(m.Vram(), 25, 1, 5), "FIXED");
}

TEST_F(ConsoleTest, TextTakesTheCurrentColourAndEveryServiceEndsAStep) {
    // Order matters for the checks below: the colour and the position are set before the text is
    // written.
    const std::function<void()> services[] = {
        [&] { console.ConsoleClear(); },          [&] { console.ConsoleSetColor(22); },
        [&] { console.ConsoleLocate(16, 14); },   [&] { console.ConsoleWrite(SJ("処理")); },
        [&] { console.ConsoleWriteLine("L"); },   [&] { console.ConsoleWriteGlyphsLine("G"); },
        [&] { console.ConsoleBeep(); },
    };
    for (std::size_t i = 0; i < std::size(services); ++i) {
        const int before = boundary.steps;
        services[i]();
        EXPECT_EQ(boundary.steps, before + 1) << "service " << i;
    }
    // The mask drops the right-half mark that column 15 carries, leaving the colour of code 22.
    EXPECT_EQ(m.Vram().Attr(16, 14) & 0xFF, 0xC3);
    EXPECT_EQ(m.Vram().Attr(16, 15) & 0xFF, 0xC3);
    EXPECT_EQ(RowBytes(m.Vram(), 16, 14, 17), SJ("処理"));
}

TEST_F(ConsoleTest, ABellRungWhileOneSoundsIsPartOfItAndNothingWaits) {
    // A flood of bells, from the program and from received text alike, costs no time.
    const auto start = clock.Now();
    for (int i = 0; i < 600; ++i) console.ConsoleBeep();
    console.ConsoleWrite(std::string(400, '\x07'));
    EXPECT_EQ(terminal.bells, 1);
    EXPECT_EQ(clock.Now(), start);

    // One millisecond short of the length, the first bell still counts as sounding. At exactly the
    // full length a new one rings.
    clock.Advance(pc98::Pc98::kBellLength - std::chrono::milliseconds(1));
    console.ConsoleBeep();
    EXPECT_EQ(terminal.bells, 1);
    clock.Advance(std::chrono::milliseconds(1));
    console.ConsoleBeep();
    EXPECT_EQ(terminal.bells, 2);
}

}  // namespace
}  // namespace kald
