/*
 * Keys are pressed on a simulated machine first, and only then does the keyboard service read
 * them, so its input is already queued. Reading goes either one key at a time through
 * KeyReadNoWait or as an edited line through LineEntry, whose echo is checked in text VRAM.
 * LineItem is tested apart: it turns a typed line into one item or refuses it, and the comma line
 * it refuses is also one that LineEntry asks for again.
 */
#include <gtest/gtest.h>

#include "services/keyboard.h"
#include "pc98/keymap.h"
#include "base/sjis.h"
#include "pc98/pc98.h"
#include "support/counting_steps.h"
#include "support/fake_terminal.h"
#include "support/manual_clock.h"
#include "support/vram_text.h"

namespace kald {
namespace {

using pc98::SpecialKey;

class KeyboardTest : public ::testing::Test {
protected:
    // The machine is declared after the terminal, but both exist by the time this body runs.
    KeyboardTest() { terminal.SetScreen(&m.Vram()); }
    testing::ManualClock clock;
    testing::FakeTerminal terminal;
    pc98::Pc98 m{clock, {.terminal = &terminal}};
    testing::CountingSteps steps;
    ErrorMechanism errors;
    Console console{m, steps, errors};
    Keyboard keyboard{m, console, steps};

    void Press(const std::vector<pc98::TerminalEvent>& events) {
        for (const auto& e : events) m.PressHostKey(e.key);
    }
};

TEST(LineItem, CutsTheTypedLineIntoOneItem) {
    struct Case { std::string line; std::optional<std::string> item; };
    // Quotes protect a comma and a missing closing quote is accepted, but text after the closing
    // quote is refused. An empty or blank line is an empty item, not a refusal.
    const Case cases[] = {
        {"  O1234.NC  ", "O1234.NC"},
        {"A:\\NC\\P1", "A:\\NC\\P1"},
        {"AB,CD", std::nullopt},
        {"\"AB,CD\"", "AB,CD"},
        {"  \"AB,CD\"  ", "AB,CD"},
        {"\"AB\" CD", std::nullopt},
        {"\"AB", "AB"},
        {"", ""},
        {"   ", ""},
        {"\x83\x5C.NC", "\x83\x5C.NC"},  // a trail byte is never a separator
    };
    for (const Case& c : cases) EXPECT_EQ(Keyboard::LineItem(c.line), c.item) << c.line;
}

TEST_F(KeyboardTest, KeyReadNoWaitGivesCharactersAndTwoByteCodes) {
    EXPECT_EQ(keyboard.KeyReadNoWait(), "");
    struct Case { pc98::TerminalEvent key; std::string want; };
    pc98::TerminalEvent shiftF1 = testing::Special(SpecialKey::F1);
    shiftF1.key.shift = true;
    // The codes that begin with NUL need the explicit length 2, since a plain literal would end at
    // its first byte and compare as empty.
    const Case cases[] = {
        {testing::Char(U'1'), "1"},
        {testing::Special(SpecialKey::Enter), "\r"},
        {testing::Special(SpecialKey::Escape), "\x1B"},
        {testing::CtrlKey('A'), "\x01"},
        {testing::Special(SpecialKey::Up), std::string("\0\x48", 2)},
        {testing::Special(SpecialKey::F1), std::string("\0\x3B", 2)},
        {testing::Special(SpecialKey::F10), std::string("\0\x44", 2)},
        {shiftF1, std::string("\0\x54", 2)},
        {testing::Special(SpecialKey::PageDown), std::string("\0\x51", 2)},
        {testing::Special(SpecialKey::PageUp), std::string("\0\x49", 2)},
        {testing::Special(SpecialKey::Home), std::string("\0\x47", 2)},
        {testing::Special(SpecialKey::End), std::string("\0\x4F", 2)},
        {testing::Special(SpecialKey::Insert), std::string("\0\x52", 2)},
        {testing::Special(SpecialKey::Delete), std::string("\0\x53", 2)},
        {testing::Char(U'あ'), "\x82\xA0"},
    };
    for (const Case& c : cases) {
        m.PressHostKey(c.key.key);
        EXPECT_EQ(keyboard.KeyReadNoWait(), c.want);
    }
}

TEST_F(KeyboardTest, LineEntryEchoesAndEditsOnTheLine) {
    console.ConsoleLocate(12, 53);
    Press(testing::Typed(U"XQ"));
    // Left puts the cursor on Q, so Backspace removes X and P lands before Q. Right then steps
    // past Q, and the kana goes at the end.
    Press({testing::Special(SpecialKey::Left), testing::Special(SpecialKey::Backspace)});
    Press(testing::Typed(U"P"));
    Press({testing::Special(SpecialKey::Right)});
    Press(testing::Typed(U"ア\r"));
    EXPECT_EQ(keyboard.LineEntry(), "PQ" + SJ("ア"));
    // The echo shows the edited line, and nothing of what was deleted.
    EXPECT_EQ(testing::RowBytes(m.Vram(), 12, 53, 57), "PQ" + SJ("ア") + " ");
}

TEST_F(KeyboardTest, DeletingAWideCharacterThatWrappedBlanksBothItsHalves) {
    console.ConsoleLocate(5, 78);
    Press(testing::Typed(U"AB"));
    Press(testing::Typed(U"ア"));  // no room at column 80: it goes to the next row
    Press({testing::Special(SpecialKey::Backspace)});
    Press(testing::Typed(U"\r"));
    EXPECT_EQ(keyboard.LineEntry(), "AB");
    EXPECT_EQ(testing::RowBytes(m.Vram(), 5, 78, 79), "AB");
    EXPECT_EQ(testing::RowBytes(m.Vram(), 6, 1, 3), "   ");
    // The bytes alone could be blank while a cell is still marked as the right half of a wide
    // character.
    for (int col = 1; col <= 3; ++col) EXPECT_FALSE(m.Vram().Attr(6, col) & pc98::attr::RightHalf) << col;
}

TEST_F(KeyboardTest, ReturnAloneConfirmsAndCtrlJIsNoReturn) {
    // CTRL+J arrives as LF, CTRL+letter as its control code: neither ends the entry.
    Press(testing::Typed(U"A"));
    // None of the three adds a character either, so the result is AB.
    Press({testing::CtrlKey('J'), testing::CtrlKey('M'), testing::CtrlKey('A')});
    Press(testing::Typed(U"B\r"));
    EXPECT_EQ(keyboard.LineEntry(), "AB");
    EXPECT_TRUE(m.Keys().Empty());
}

TEST_F(KeyboardTest, RefusedEntryShowsTheNoticeOnTheNextRow) {
    console.ConsoleLocate(12, 53);
    // Both lines are queued at once. The refused one stays on row 12, the notice takes row 13, the
    // second entry is echoed on row 14, and the cursor ends on row 15.
    Press(testing::Typed(U"AB,CD\rok\r"));
    EXPECT_EQ(keyboard.LineEntry(), "ok");
    EXPECT_EQ(testing::RowBytes(m.Vram(), 12, 53, 57), "AB,CD");
    EXPECT_EQ(testing::RowBytes(m.Vram(), 13, 1, 18), SJ("再入力してください"));
    EXPECT_EQ(testing::RowBytes(m.Vram(), 14, 1, 2), "ok");
    EXPECT_EQ(m.CursorRow(), 15);
    EXPECT_EQ(m.CursorCol(), 1);
}

TEST_F(KeyboardTest, BreakWhileTheLineEntryWaitsEndsIt) {
    Press({testing::Special(SpecialKey::F12)});
    EXPECT_THROW(keyboard.LineEntry(), BreakRequest);
    // The request is already cleared when the exception arrives.
    EXPECT_FALSE(m.BreakRequested());
}

TEST_F(KeyboardTest, TrappedKeysNeverReachTheEntry) {
    // A hook that returns true keeps the key from the entry; here it takes only Escape without
    // shift.
    m.SetKeyHook([](const pc98::KeyPress& k) { return k.Scan() == pc98::scan::Esc && k.shift == 0; });
    Press(testing::Typed(U"AB"));
    Press({testing::Special(SpecialKey::Escape)});
    Press(testing::Typed(U"C\r"));
    EXPECT_EQ(keyboard.LineEntry(), "ABC");
}

}  // namespace
}  // namespace kald
