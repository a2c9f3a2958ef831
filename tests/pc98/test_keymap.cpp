/*
 * Checks how a key event from the host terminal becomes PC-98 key data: a scan code, a character
 * byte and a shift byte, or a request to stop the program. One event maps to a list, which may be
 * empty or hold two entries when a typed character takes two Shift-JIS bytes. The last test sends
 * events through a whole machine, to see which end in the key buffer and which raise a break
 * request.
 */
#include <gtest/gtest.h>

#include "pc98/keymap.h"
#include "pc98/pc98.h"
#include "support/fake_terminal.h"
#include "support/manual_clock.h"

namespace kald::pc98 {
namespace {

using pc98::SpecialKey;

struct Case {
    const char* what;
    pc98::TerminalEvent key;
    // Expected scan code, character and shift state, in the units the program reads them.
    std::uint8_t scan, ch, shiftByte;
};

// Works on its own copy, so the event passed in is not changed.
pc98::TerminalEvent WithAlt(pc98::TerminalEvent e) {
    e.key.alt = true;
    return e;
}

TEST(KeyMap, TerminalKeysBecomePc98KeyData) {
    // Shift follows the emulated keyboard, not the host's: ":" has its own key and arrives
    // unshifted, while "%" is key 05h with SHIFT.
    const Case cases[] = {
        {"CTRL+C is the C key with CTRL", testing::CtrlKey('C'), 0x2B, 0x03, shift::Ctrl},
        {"ESC", testing::Special(SpecialKey::Escape), 0x00, 0x1B, 0},
        {"RETURN", testing::Special(SpecialKey::Enter), 0x1C, 0x0D, 0},
        {"TAB", testing::Special(SpecialKey::Tab), 0x0F, 0x09, 0},
        {"BS", testing::Special(SpecialKey::Backspace), 0x0E, 0x08, 0},
        {"digit", testing::Char(U'1'), 0x01, '1', 0},
        {"lower-case letter", testing::Char(U'q'), 0x10, 'q', 0},
        {"upper-case letter is shifted", testing::Char(U'Q'), 0x10, 'Q', shift::Shift},
        {"yen key", testing::Char(U'\\'), 0x0D, '\\', 0},
        {"colon", testing::Char(U':'), 0x27, ':', 0},
        {"underscore", testing::Char(U'_'), 0x33, '_', 0},
        {"space", testing::Char(U' '), 0x34, ' ', 0},
        {"percent", testing::Char(U'%'), 0x05, '%', shift::Shift},
        {"ALT plays GRPH", WithAlt(testing::Char(U'a')), 0x1D, 'a', shift::Grph},
        {"up", testing::Special(SpecialKey::Up), 0x3A, 0x1E, 0},
        {"down", testing::Special(SpecialKey::Down), 0x3D, 0x1F, 0},
        {"PAGE DOWN plays ROLL UP", testing::Special(SpecialKey::PageDown), 0x36, 0x18, 0},
        {"PAGE UP plays ROLL DOWN", testing::Special(SpecialKey::PageUp), 0x37, 0x19, 0},
        {"HOME plays HOME/CLR", testing::Special(SpecialKey::Home), 0x3E, 0x0B, 0},
        {"END plays HELP", testing::Special(SpecialKey::End), 0x3F, 0x01, 0},
        {"F1", testing::Special(SpecialKey::F1), 0x62, 0, 0},
        {"F10", testing::Special(SpecialKey::F10), 0x6B, 0, 0},
        {"F11 plays XFER", testing::Special(SpecialKey::F11), 0x35, 0, 0},
    };
    for (const Case& c : cases) {
        auto mapped = MapHostKey(c.key.key);
        // Fatal, because the checks below index the first entry.
        ASSERT_EQ(mapped.size(), 1u) << c.what;
        EXPECT_FALSE(mapped[0].stop) << c.what;
        EXPECT_EQ(mapped[0].press.Scan(), c.scan) << c.what;
        EXPECT_EQ(mapped[0].press.Char(), c.ch) << c.what;
        EXPECT_EQ(mapped[0].press.shift, c.shiftByte) << c.what;
    }
}

TEST(KeyMap, StopKeysRequestABreak) {
    for (auto key : {testing::Special(SpecialKey::F12), testing::CtrlKey('\\')}) {
        auto mapped = MapHostKey(key.key);
        ASSERT_EQ(mapped.size(), 1u);
        EXPECT_TRUE(mapped[0].stop);
    }
}

TEST(KeyMap, InputMethodTextArrivesAsShiftJisBytes) {
    auto mapped = MapHostKey(testing::Char(U'漢').key);
    // 漢 is 8Ah BFh in Shift-JIS, so it arrives as two presses, lead byte first.
    ASSERT_EQ(mapped.size(), 2u);
    EXPECT_EQ(mapped[0].press.Char(), 0x8A);
    EXPECT_EQ(mapped[1].press.Char(), 0xBF);
    // Not a key of the keyboard, so no trap on a real key (ESC has scan code 0) can take it.
    EXPECT_EQ(mapped[0].press.Scan(), scan::None);
    // Shift-JIS has no code for this character, so it yields no press at all rather than a
    // substitute.
    EXPECT_TRUE(MapHostKey(testing::Char(U'😀').key).empty());
    // Half-width katakana take a single byte, so one press is enough.
    auto kana = MapHostKey(testing::Char(U'ｱ').key);
    ASSERT_EQ(kana.size(), 1u);
    EXPECT_EQ(kana[0].press.Char(), 0xB1);
}

TEST(KeyMap, UntrappedCtrlCIsABreakButNotWithGrph) {
    testing::ManualClock clock;
    Pc98 m(clock);
    m.PressHostKey(testing::CtrlKey('C').key);
    EXPECT_TRUE(m.BreakRequested());
    // The key that became a break must not be left in the buffer as well, or the program would
    // read it later.
    EXPECT_TRUE(m.Keys().Empty());
    // Without this the check after the second key would still see the first request.
    m.ClearBreakRequest();
    m.PressHostKey(WithAlt(testing::CtrlKey('C')).key);
    EXPECT_FALSE(m.BreakRequested());
    EXPECT_FALSE(m.Keys().Empty());
}

}  // namespace
}  // namespace kald::pc98
