/*
 * Runs the whole program against a scripted screen, keyboard and serial line, then checks the exit
 * status, the screens, the files and how the line was used. XFRCNF.CNF has to be written before
 * Run, since a start without it ends in error 53. A step pairs a condition on the screen with the
 * keys sent once it holds. Some conditions also copy the screen or feed the line, because later
 * steps draw over what they saw.
 */
#include "program/program_fixture.h"
#include "base/sjis.h"

namespace kald::testing {
namespace {

using pc98::SpecialKey;

const auto AtSettings = [](const pc98::TextVram& v) { return Shows(10, 16, SJ("番号を選択して下さい　"))(v); };

// Compares the whole attribute, not just its low byte as the other tests do, and leaves row 25
// out.
bool Blank(const pc98::TextVram& v) {
    for (int r = 1; r <= 24; ++r)
        for (int c = 1; c <= 80; ++c)
            if (v.Code(r, c) != 0x20 || v.Attr(r, c) != 0xE1) return false;
    return true;
}

TEST_F(ProgramTest, MainMenuAsDrawnAndTheEndThroughFour) {
    WriteFile("XFRCNF.CNF", "9600\r\n");
    pc98::TextVram menu;
    // The copy is taken before "4" is sent, because the end of the program clears the menu away.
    int status = Run(Steps({{AtMenu, {}}, {[&](const pc98::TextVram& v) { menu = v; return true; }, Typed(U"4")}}));
    EXPECT_EQ(status, 0);

    const std::string frame = "\xEB\x94";
    std::string frames5;
    for (int i = 0; i < 5; ++i) frames5 += frame;
    // A frame character takes two columns: 10 for the left frames, 26 for the title, 13 for the
    // version, 15 spaces and 10 for the right frames fill the 74 columns from 2 to 75.
    EXPECT_EQ(RowBytes(menu, 1, 2, 75),
              frames5 + SJ("　カルデナ通信ユーティル　") + "KALD Ver.1.00" + std::string(15, ' ') + frames5);
    EXPECT_EQ(menu.Attr(1, 2) & 0xFF, 0xA1);   // cyan
    EXPECT_EQ(menu.Attr(1, 14) & 0xFF, 0xA1);
    EXPECT_EQ(menu.Code(1, 1), 0x20);
    EXPECT_EQ(menu.Code(1, 76), 0x20);
    std::string frames21;
    for (int i = 0; i < 21; ++i) frames21 += frame;
    // The box is 42 columns wide, 14 to 55: 21 frame characters across, or one at each side with
    // 38 columns between.
    EXPECT_EQ(RowBytes(menu, 4, 14, 55), frames21);
    EXPECT_EQ(RowBytes(menu, 5, 14, 55), frame + std::string(38, ' ') + frame);
    EXPECT_EQ(RowBytes(menu, 6, 14, 55), frame + "    " + SJ("１．ＮＣからパソコンへ転送") + std::string(8, ' ') + frame);
    EXPECT_EQ(RowBytes(menu, 8, 14, 55), frame + "    " + SJ("２．パソコンからＮＣへ転送") + std::string(8, ' ') + frame);
    EXPECT_EQ(RowBytes(menu, 10, 14, 55), frame + "    " + SJ("３．設定") + std::string(26, ' ') + frame);
    EXPECT_EQ(RowBytes(menu, 12, 14, 55), frame + "    " + SJ("４．終了") + std::string(26, ' ') + frame);
    EXPECT_EQ(RowBytes(menu, 14, 14, 55), frames21);
    EXPECT_EQ(menu.Attr(6, 20) & 0xFF, 0xE1);  // white
    // The prompt has 11 double-byte characters in columns 14 to 35, so these two checks look at
    // both its ends.
    EXPECT_EQ(menu.Attr(16, 14) & 0xFF, 0xC3);  // yellow, blinking
    EXPECT_EQ(menu.Attr(16, 35) & 0xFF, 0xC3);

    // "4" leaves a blank white screen with the cursor at the top.
    EXPECT_TRUE(Blank(screen));
}

TEST_F(ProgramTest, OtherKeysAtTheMenuChangeNothingAndCtrlCOnlyRings) {
    WriteFile("XFRCNF.CNF", "9600\r\n");
    pc98::TextVram before, after;
    std::vector<pc98::TerminalEvent> noise = Typed(U"05a");
    for (auto k : {SpecialKey::Escape, SpecialKey::Enter, SpecialKey::F1, SpecialKey::Up, SpecialKey::PageDown})
        noise.push_back(Special(k));
    // Goes last, so that the bell the second step waits for comes after the other keys.
    noise.push_back(CtrlKey('C'));
    int bellsAtMenu = -1;
    int status = Run(Steps({
        {[&](const pc98::TextVram& v) { before = v; return AtMenu(v); }, noise},
        {[&](const pc98::TextVram&) { return terminal.bells > 0; }, {}},
        {[&](const pc98::TextVram& v) { after = v; bellsAtMenu = terminal.bells; return true; }, Typed(U"4")},
    }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bellsAtMenu, 1);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(RowBytes(after, r), RowBytes(before, r)) << "row " << r;
}

TEST_F(ProgramTest, StartUpWithoutConfigurationReportsError53) {
    int status = Run(Steps({}));
    EXPECT_EQ(status, 53);
    EXPECT_EQ(terminal.bells, 1);
    EXPECT_EQ(RowBytes(screen, 1), std::string(80, ' '));
    EXPECT_TRUE(Shows(2, 1, SJ("ファイルが見つかりません(ERR=53)"))(screen));
    std::string third = RowBytes(screen, 3);
    const std::string head = "line=[No line number]  module=KALD     at address ";
    ASSERT_EQ(third.substr(0, head.size()), head);
    std::string address = third.substr(head.size(), 9);
    EXPECT_EQ(address[4], ':');
    // The address is four hex digits, a colon and four more. Only its form is checked, with
    // letters in upper case, not its value.
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_TRUE(std::isxdigit(address[i]) && !std::islower(address[i])) << address;
}

TEST_F(ProgramTest, EmptyOrBlankConfigurationReportsError62) {
    // No bytes, blanks only, and a 1Ah ahead of the speed all count as nothing to read. The last
    // literal is in two parts because the digits of 9600 would otherwise run on into the hex
    // escape.
    for (const char* content : {"", "   ", "\x1A" "9600\r\n"}) {
        WriteFile("XFRCNF.CNF", content);
        EXPECT_EQ(Run(Steps({})), 62) << content;
        EXPECT_TRUE(Shows(2, 1, SJ("ファイルの終わりに達しました(ERR=62)"))(screen));
    }
}

TEST_F(ProgramTest, SettingsMoveTheHighlightAndSaveOnReturn) {
    WriteFile("XFRCNF.CNF", "4800\r\n");
    pc98::TextVram shown, moved;
    int status = Run(Steps({
        {AtMenu, Typed(U"3")},
        {[&](const pc98::TextVram& v) { shown = v; return AtSettings(v); }, Typed(U"1x5")},
        {[&](const pc98::TextVram& v) { return (v.Attr(8, 16) & 0xFF) == 0xE5; }, Typed(U"4")},
        {[&](const pc98::TextVram& v) { moved = v; return (v.Attr(8, 46) & 0xFF) == 0xE5; }, Typed(U"\r")},
        {AtMenu, Typed(U"4")},
    }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(RowBytes(shown, 1, 18, 43), SJ("＝＝＝転送速度の設定＝＝＝"));
    EXPECT_EQ(RowBytes(shown, 6, 16, 31), SJ("（現在値＝") + "4800" + SJ("）"));
    // Entries begin every 10 columns, at 16, 26, 36 and 46. The highlight covers seven, the entry
    // and one space after it, so 4800 is lit from 36 to 42 and 9600 from 46 to 52.
    EXPECT_EQ(RowBytes(shown, 8, 16, 52), "1:1200    2:2400    3:4800    4:9600 ");
    for (int col = 16; col <= 52; ++col)
        EXPECT_EQ(shown.Attr(8, col) & 0xFF, col >= 36 && col <= 42 ? 0xE5 : 0xE1) << col;
    EXPECT_EQ(shown.Attr(10, 16) & 0xFF, 0xC3);
    for (int col = 16; col <= 52; ++col)
        EXPECT_EQ(moved.Attr(8, col) & 0xFF, col >= 46 && col <= 52 ? 0xE5 : 0xE1) << col;
    EXPECT_EQ(ReadFile("XFRCNF.CNF"), "9600\r\n");
}

TEST_F(ProgramTest, SettingsEscLeavesEverythingAsItWas) {
    WriteFile("XFRCNF.CNF", "4800\r\n");
    pc98::TextVram second;
    int status = Run(Steps({
        {AtMenu, Typed(U"3")},
        {AtSettings, Typed(U"2")},
        {[](const pc98::TextVram& v) { return (v.Attr(8, 26) & 0xFF) == 0xE5; }, {Special(SpecialKey::Escape)}},
        {AtMenu, Typed(U"3")},
        {[&](const pc98::TextVram& v) { second = v; return AtSettings(v); }, {Special(SpecialKey::Escape)}},
        {AtMenu, Typed(U"4")},
    }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile("XFRCNF.CNF"), "4800\r\n");
    // The second visit shows that the 2400 picked before ESC was dropped from memory too, not only
    // kept out of the file.
    EXPECT_EQ(RowBytes(second, 6, 16, 31), SJ("（現在値＝") + "4800" + SJ("）"));
}

TEST_F(ProgramTest, SettingsKeepAValueOutsideTheTable) {
    // 300 is in no entry, so nothing is lit and Enter writes it back. The other line is cut down
    // to 2400, without the leading space and what follows the comma.
    for (auto [content, shownValue] : {std::pair{"300\r\n", "300"}, {" 2400,more\r\n", "2400"}}) {
        WriteFile("XFRCNF.CNF", content);
        pc98::TextVram shown;
        Run(Steps({
            {AtMenu, Typed(U"3")},
            {[&](const pc98::TextVram& v) { shown = v; return AtSettings(v); }, Typed(U"\r")},
            {AtMenu, Typed(U"4")},
        }));
        EXPECT_EQ(ReadFile("XFRCNF.CNF"), std::string(shownValue) + "\r\n");
        std::string value = shownValue;
        EXPECT_EQ(RowBytes(shown, 6, 26, 25 + static_cast<int>(value.size())), value);
        bool highlighted = false;
        for (int col = 16; col <= 52; ++col) highlighted |= (shown.Attr(8, col) & 0xFF) == 0xE5;
        EXPECT_EQ(highlighted, value == "2400") << content;
    }
}

TEST_F(ProgramTest, ReceptionStoresFromTheFirstPercentToTheSecond) {
    WriteFile("XFRCNF.CNF", "4800\r\n");
    WriteFile("OUT.NC", "an older program that is overwritten");
    // Only A5h, the "%" with bit 7 set, starts the reception: the plain 25h after the zeros is
    // skipped with the two spaces. Bit 7 is then taken off, so B1h is stored as "1", and 0Ah is
    // stored as CR LF.
    serial.incoming = std::string(20, '\0') + "%\x20\xA0" + "\xA5\x0A" "G0\xB1\x0A";
    pc98::TextVram received;
    int status = Run(Steps({
        {AtMenu, Typed(U"1")},
        {AtNamePrompt, Typed(U"  OUT.NC  \r")},
        // The first block on the screen; then the second "%" and what comes after it.
        {[&](const pc98::TextVram& v) {
             if (!Receiving(v) || !Shows(14, 1, "G01")(v)) return false;
             received = v;
             // Fed only now, because the second "%" ends the reception and the menu replaces the
             // screen copied above. The literal is split since the A of AFTER is a hex digit.
             serial.Feed("\xA5" "AFTER");
             return true;
         },
         {}},
        {AtMenu, Typed(U"4")},
    }));
    EXPECT_EQ(status, 0);
    // The second "%" had no line end on the line; the CR LF and the 1Ah after it are added to the
    // file.
    EXPECT_EQ(ReadFile("OUT.NC"), std::string("%\r\nG01\r\n%\r\n\x1A"));
    ASSERT_EQ(serial.opened.size(), 1u);
    ASSERT_TRUE(serial.settings.has_value());
    EXPECT_EQ(serial.settings->speed, 4800);
    // Nothing before the first "%" shows; the "%" stands over the name, the block two rows on.
    EXPECT_EQ(RowBytes(received, 1, 18, 51), SJ("＝＝＝ＮＣからパソコンへ転送＝＝＝"));
    // The prompt ends in column 52 and the name was typed from 53 with two spaces ahead of it, so
    // the "%" covers the first of them. The file name itself is trimmed.
    EXPECT_EQ(RowBytes(received, 12, 53, 60), "% OUT.NC");
    EXPECT_EQ(RowBytes(received, 13, 1, 3), "   ");
    EXPECT_EQ(RowBytes(received, 14, 1, 4), "G01 ");
}

TEST_F(ProgramTest, ReceptionDropsSpacesAndParityCarriageReturnsOnly) {
    WriteFile("XFRCNF.CNF", "9600\r\n");
    // After X1 the bytes 20h, A0h and 8Dh are dropped, but the plain 0Dh is kept. The colon is
    // stored as the letter O, FFh as 7Fh and 88h as 08h. The plain 25h is stored as a character
    // and does not end the reception; only the A5h fed later does.
    serial.incoming = "\xA5\x0A" "X\xB1 \xA0\x8D\x0D:\xFF\x88\x12\x14\x25\x0A";
    pc98::TextVram shown;
    Run(Steps({
        {AtMenu, Typed(U"1")},
        {AtNamePrompt, Typed(U"P.NC\r")},
        {[&](const pc98::TextVram& v) {
             if (!Receiving(v) || !Shows(15, 1, "O")(v)) return false;
             shown = v;
             serial.Feed("\xA5");
             return true;
         },
         {}},
        {AtMenu, Typed(U"4")},
    }));
    EXPECT_EQ(ReadFile("P.NC"), std::string("%\r\nX1\rO\x7F\x08\x12\x14%\r\n%\r\n\x1A"));
    // On the screen the plain CR ends its row, DEL shows as a space, the other control codes as
    // glyphs of their own.
    EXPECT_EQ(RowBytes(shown, 14, 1, 3), "X1 ");
    EXPECT_EQ(RowBytes(shown, 15, 1, 7), std::string("O \x08\x12\x14% ", 7));
}

TEST_F(ProgramTest, EscInTheNameReturnsToTheMenuWithNothingOpened) {
    WriteFile("XFRCNF.CNF", "9600\r\n");
    std::vector<pc98::TerminalEvent> keys = Typed(U"AB");
    keys.push_back(Special(SpecialKey::Escape));
    // What follows the ESC must neither complete a name nor choose anything at the menu.
    for (auto k : Typed(U"CD\r")) keys.push_back(k);
    int status = Run(Steps({{AtMenu, Typed(U"1")}, {AtNamePrompt, keys}, {AtMenu, Typed(U"4")}}));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(serial.opens(), 0);
    EXPECT_FALSE(Exists("ABCD"));
    EXPECT_FALSE(Exists("AB"));
}

TEST_F(ProgramTest, EmptyNameEndsWithTheReportOfTheFailedOpen) {
    WriteFile("XFRCNF.CNF", "9600\r\n");
    int status = Run(Steps({{AtMenu, Typed(U"1")}, {AtNamePrompt, Typed(U"\r")}}));
    // The script needs no step for the menu: the failed open ends the program, with the error
    // number as its status.
    EXPECT_EQ(status, 64);
    EXPECT_TRUE(Shows(2, 1, SJ("ファイル名が不適切です(ERR=64)"))(screen));
}

}  // namespace
}  // namespace kald::testing
