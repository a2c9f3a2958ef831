// Sending as the operator meets it: the file selection dialog in a terminal of its own, worked
// with the keys and with the terminal's mouse reports, over a prepared folder tree and a
// second drive; the tape on the line, with the test as the NC at the other end of COM1.

#include <termios.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <thread>

#include "fixture.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kDown = "\x1b[B", kRight = "\x1b[C", kTab = "\t", kReturn = "\r";

std::u32string Wide(std::string_view ascii) { return std::u32string(ascii.begin(), ascii.end()); }

// The folder tree: drive A: with the working folder WORK in it, and a second drive D:.
//   A:\WORK\  O1001.NC  O2002.NC (ends with 1Ah)  O3003.NC (empty)  O4004.NC (Shift-JIS)
//             XFRCNF.CNF  SUB\O6006.NC
//   A:\MANY\  F01.NC .. F22.NC
//   D:\PROGS\O5005.NC
class SendE2e : public KaldFixture {
protected:
    SendE2e() {
        const fs::path& a = folder_.path();
        fs::create_directories(a / "WORK" / "SUB");
        fs::create_directories(a / "MANY");
        fs::create_directories(drive_.path() / "PROGS");
        Write(a / "WORK" / "XFRCNF.CNF", "9600\r\n");
        Write(a / "WORK" / "O1001.NC", "%\r\nG01 X10\r\n%\r\n");
        Write(a / "WORK" / "O2002.NC", "%\r\nG02\r\n%\r\n\x1a");
        Write(a / "WORK" / "O3003.NC", "");
        // 工 begins with 8Dh, 唖 ends with A0h: shown, not sent.
        Write(a / "WORK" / "O4004.NC", "%\r\n(\x89\xc1\x8d\x48\x88\xa0)\r\n%\r\n");
        Write(a / "WORK" / "SUB" / "O6006.NC", "%\r\nM30\r\n%\r\n");
        for (int i = 1; i <= 22; ++i)
            Write(a / "MANY" / ("F" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".NC"), "%\r\n%\r\n");
        Write(drive_.path() / "PROGS" / "O5005.NC", "%\r\n%\r\n");
    }

    KaldSession& Start(const std::string& com1, std::vector<std::string> more = {}) {
        SessionOptions o;
        o.cwd = folder_.path() / "WORK";
        std::vector<std::string> args = {"--com1", com1, "--drive", "A=" + folder_.path().string(),
                                         "--drive", "D=" + drive_.path().string()};
        args.insert(args.end(), more.begin(), more.end());
        return KaldFixture::Start(std::move(args), o);
    }

    bool Selected(const std::string& text) const { return KaldFixture::Selected(Wide(text)); }
    // The selection line, and the current entry highlighted.
    bool Shows(const std::string& text, int row, int col) const { return Selected(text) && !session_->Cell(row, col).reverse; }
    // The dialog as it opens, drawn to its last row: the terminal takes a screen row by row.
    bool Opened(const std::string& text) const {
        return Shows(text, 12, 7) && session_->Cell(22, 3).chars == U"┕" && session_->Cell(22, 70).chars == U"┛";
    }


    // Button 0 is the left one; 32 added reports a move with it held.
    void Mouse(int button, int row, int col, bool pressed) { session_->SendKeys(SgrMouse(button, row, col, pressed)); }
    // The dialog follows the mouse's state, not each report: a release and the next press
    // that arrive together are a press held on. A hand leaves a moment between them.
    void Release(int row, int col) {
        Mouse(0, row, col, false);
        std::this_thread::sleep_for(40ms);
    }
    bool PressUntil(int row, int col, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            Mouse(0, row, col, true);
            if (session_->WaitUntil(done, 1500ms)) return true;
            Release(row, col);
        }
        return false;
    }
    // A second press soon after a release: within the double-click window, but with the
    // release seen between the two.
    bool DoubleClickSecondPress(int row, int col, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            Release(row, col);
            Mouse(0, row, col, true);
            if (session_->WaitUntil(done, 1500ms)) return true;
        }
        return false;
    }

    TempDir drive_;
};

TEST_F(SendE2e, TheDialogWithItsKeysDrivesAndCancelsOpensNoPort) {
    // A port that cannot be opened: had the dialog opened it, the program would end with 68.
    auto& s = Start((folder_.path() / "no-such-port").string());
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("2");
    ASSERT_TRUE(s.WaitUntil([&] { return Opened("A:\\WORK\\O1001.NC"); })) << s.ScreenText();

    EXPECT_NE(s.RowUtf8(1).find(kSendTitle), std::string::npos) << s.ScreenText();
    EXPECT_EQ(s.Cell(1, 18).chars, U"＝");
    EXPECT_FALSE(s.Cell(1, 18).reverse);
    EXPECT_NE(s.RowUtf8(7).find("転送するファイルを選んで下さい"), std::string::npos) << s.ScreenText();
    // The frames: thin top and left, heavy bottom and right, two columns a glyph.
    struct Glyph {
        int row, col;
        std::u32string chars;
    } glyphs[] = {{5, 3, U"┌"},  {5, 4, U"─"},  {5, 69, U"─"}, {5, 70, U"┒"}, {6, 3, U"│"},  {6, 70, U"┃"},
                  {22, 3, U"┕"}, {22, 4, U"━"}, {22, 70, U"┛"}, {11, 5, U"┌"}, {11, 51, U"┌"}, {19, 50, U"┛"},
                  {19, 68, U"┛"}};
    for (const auto& g : glyphs) {
        const auto cell = s.Cell(g.row, g.col);
        EXPECT_EQ(cell.chars, g.chars) << g.row << "," << g.col;
        EXPECT_TRUE(cell.reverse) << g.row << "," << g.col;
    }
    // The files in order, the current one plain white, the others reversed.
    const char* files[] = {"O1001.NC", "O2002.NC", "O3003.NC", "O4004.NC", "XFRCNF.CNF"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Utf8(s.RowText(12 + i).substr(6, 14)), std::string(files[i]) + std::string(14 - std::strlen(files[i]), ' '));
        EXPECT_EQ(s.Cell(12 + i, 7).reverse, i != 0) << files[i];
        EXPECT_EQ(s.Cell(12 + i, 7).fg, 7);
    }
    // The directories and only the drives that are there: D:, but not B: and C:.
    const char* dirs[] = {"..", "SUB", "[-A-]", "[-D-]", ""};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Utf8(s.RowText(12 + i).substr(52, 14)), std::string(dirs[i]) + std::string(14 - std::strlen(dirs[i]), ' '));
    // The confirm button's brackets in reversed yellow, its text and the cancel button white.
    EXPECT_EQ(Utf8(s.RowText(21).substr(49, 14)), "< 確認 >  < 取消 >");
    for (const int col : {50, 57}) {
        EXPECT_EQ(s.Cell(21, col).fg, 3) << col;
        EXPECT_TRUE(s.Cell(21, col).reverse) << col;
    }
    for (const int col : {52, 60, 62, 67}) {
        EXPECT_EQ(s.Cell(21, col).fg, 7) << col;
        EXPECT_TRUE(s.Cell(21, col).reverse) << col;
    }
    EXPECT_TRUE(s.MouseReporting()) << "the pointer shows";

    ASSERT_TRUE(Press(kDown, [&] { return Shows("A:\\WORK\\O2002.NC", 13, 7); })) << s.ScreenText();
    ASSERT_TRUE(Press(kTab, [&] { return Shows("A:\\WORK\\..\\", 12, 53); })) << s.ScreenText();
    // The root has no "..".
    ASSERT_TRUE(Press(kReturn, [&] { return Shows("A:\\MANY\\", 12, 53) && s.RowText(13).substr(52, 5) == U"WORK "; }))
        << s.ScreenText();
    ASSERT_TRUE(Press(kReturn, [&] { return Shows("A:\\MANY\\..\\", 12, 53); })) << s.ScreenText();
    ASSERT_TRUE(Press(kTab, [&] { return Shows("A:\\MANY\\F01.NC", 12, 7); })) << s.ScreenText();
    ASSERT_TRUE(Press(kRight, [&] { return Shows("A:\\MANY\\F08.NC", 12, 21); })) << s.ScreenText();
    ASSERT_TRUE(Press(kRight, [&] { return Shows("A:\\MANY\\F15.NC", 12, 35); })) << s.ScreenText();
    // The 22nd file: the list scrolls by one column.
    ASSERT_TRUE(Press(kRight, [&] {
        return Shows("A:\\MANY\\F22.NC", 12, 35) && s.RowText(12).substr(6, 42) == U"F08.NC        F15.NC        F22.NC        " &&
               s.RowText(18).substr(6, 28) == U"F14.NC        F21.NC        ";
    })) << s.ScreenText();
    ASSERT_TRUE(Press(kTab, [&] { return Shows("A:\\MANY\\..\\", 12, 53); })) << s.ScreenText();
    ASSERT_TRUE(Press("[", [&] { return Shows("A:", 13, 53); })) << s.ScreenText();
    ASSERT_TRUE(Press("[", [&] { return Shows("D:", 14, 53); })) << s.ScreenText();
    ASSERT_TRUE(Press(kReturn, [&] { return Shows("D:\\PROGS\\", 12, 53); })) << s.ScreenText();
    ASSERT_TRUE(Press(kReturn, [&] { return Shows("D:\\PROGS\\..\\", 12, 53); })) << s.ScreenText();
    s.SendEscape();
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    EXPECT_FALSE(s.MouseReporting()) << "the menu leaves the mouse to the terminal";

    // The second opening shows where the first closed; its cancel button closes it.
    s.SendKeys("2");
    ASSERT_TRUE(s.WaitUntil([&] { return Opened("D:\\PROGS\\O5005.NC"); })) << s.ScreenText();
    Mouse(0, 21, 62, true);
    ASSERT_TRUE(s.WaitUntil([&] { return s.Cell(21, 64).fg == 3 && s.Cell(21, 60).fg == 3; })) << s.ScreenText();
    Mouse(0, 21, 62, false);
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("4");
    EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
}

TEST_F(SendE2e, TheTapeOnTheLineForFilesThatMatterAndTheTerminalAfterwards) {
    NcPeer nc;
    auto& s = Start(nc.SlavePath());
    struct Case {
        const char* name;
        int downs;  // from the first file
        std::string body;
    } cases[] = {
        // The eleven-byte example: space and both CRs gone, "1" and "X" with their parity bit.
        {"O1001.NC", 0, "\xa5\x0a\x47\x30\xb1\xd8\xb1\x30\x0a\xa5\x0a"},
        // A file stored by a reception: its 1Ah is not sent, the trailer follows the last LF.
        {"O2002.NC", 1, "\xa5\x0a\x47\x30\xb2\x0a\xa5\x0a"},
        {"O3003.NC", 2, ""},
        {"O4004.NC", 3, "\xa5\x0a\x28\x89\xc1\x48\x88\xa9\x0a\xa5\x0a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        s.SendKeys("2");
        ASSERT_TRUE(s.WaitUntil([&] { return Opened("A:\\WORK\\O1001.NC"); })) << s.ScreenText();
        for (int i = 1; i <= c.downs; ++i) {
            const std::string name = "A:\\WORK\\O" + std::to_string(i + 1) + "00" + std::to_string(i + 1) + ".NC";
            ASSERT_TRUE(Press(kDown, [&] { return Shows(name, 12 + i, 7); })) << s.ScreenText();
        }
        ASSERT_TRUE(Press(kReturn, [&] { return !Selected(std::string("A:\\WORK\\") + c.name); })) << s.ScreenText();
        const std::string expected = Tape(c.body);
        ASSERT_TRUE(nc.WaitForBytes(expected.size())) << s.ScreenText();
        EXPECT_EQ(nc.ReadAvailable(), expected);
        EXPECT_TRUE(nc.WaitForSlaveClosed());
        // No completion message: the menu again, drawn afresh.
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        EXPECT_EQ(s.ScreenText().find(kSendTitle), std::string::npos);
        EXPECT_FALSE(s.MouseReporting());
    }
    const termios line = nc.LineSettings();
    EXPECT_EQ(cfgetospeed(&line), B9600);

    s.SendKeys("4");
    ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    const termios& before = s.SlaveTermiosBefore();
    const termios& after = s.SlaveTermiosAfter();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    for (int i = 0; i < NCCS; ++i) EXPECT_EQ(after.c_cc[i], before.c_cc[i]) << "c_cc[" << i << "]";
    EXPECT_FALSE(s.MouseReporting());
    EXPECT_TRUE(s.Cursor().visible);
    EXPECT_EQ(s.Cursor().col, 1);
}

TEST_F(SendE2e, TheMouseThroughTheTerminalsOwnReports) {
    NcPeer nc;
    auto& s = Start(nc.SlavePath());
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("2");
    ASSERT_TRUE(s.WaitUntil([&] { return Opened("A:\\WORK\\O1001.NC"); })) << s.ScreenText();

    // A press, a drag over the entries (the terminal reports the motion), a release.
    ASSERT_TRUE(PressUntil(13, 9, [&] { return Selected("A:\\WORK\\O2002.NC"); })) << s.ScreenText();
    Mouse(32, 14, 9, true);
    Mouse(32, 15, 9, true);
    ASSERT_TRUE(s.WaitUntil([&] { return Selected("A:\\WORK\\O4004.NC"); })) << s.ScreenText();
    Release(15, 9);
    // Held on the bottom frame the current entry steps down to the last one.
    ASSERT_TRUE(PressUntil(19, 30, [&] { return Selected("A:\\WORK\\XFRCNF.CNF"); })) << s.ScreenText();
    Release(19, 30);

    // The buttons: the pressed look follows the pointer, and a release on the gap does nothing.
    ASSERT_TRUE(PressUntil(21, 50, [&] { return s.Cell(21, 52).fg == 3; })) << s.ScreenText();
    Mouse(32, 21, 62, true);
    ASSERT_TRUE(s.WaitUntil([&] { return s.Cell(21, 64).fg == 3 && s.Cell(21, 52).fg == 7; })) << s.ScreenText();
    Mouse(32, 21, 58, true);
    ASSERT_TRUE(s.WaitUntil([&] { return s.Cell(21, 64).fg == 7 && s.Cell(21, 52).fg == 7; })) << s.ScreenText();
    Release(21, 58);

    // A double click on a directory enters it, one on a file sends it.
    ASSERT_TRUE(PressUntil(13, 55, [&] { return Selected("A:\\WORK\\SUB\\"); })) << s.ScreenText();
    ASSERT_TRUE(DoubleClickSecondPress(13, 55, [&] { return Selected("A:\\WORK\\SUB\\..\\"); })) << s.ScreenText();
    Release(13, 55);
    ASSERT_TRUE(s.WaitUntil([&] { return s.RowText(12).substr(6, 8) == U"O6006.NC"; })) << s.ScreenText();
    ASSERT_TRUE(PressUntil(12, 9, [&] { return Selected("A:\\WORK\\SUB\\O6006.NC"); })) << s.ScreenText();
    ASSERT_TRUE(DoubleClickSecondPress(12, 9, [&] { return nc.WaitForBytes(1, 0ms); })) << s.ScreenText();
    Release(12, 9);
    const std::string expected = Tape("\xa5\x0a\x4d\x33\x30\x0a\xa5\x0a");
    ASSERT_TRUE(nc.WaitForBytes(expected.size())) << s.ScreenText();
    EXPECT_EQ(nc.ReadAvailable(), expected);
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("4");
    EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
}

}  // namespace
}  // namespace kald::e2e
