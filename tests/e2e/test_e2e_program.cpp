// The kald program as the operator meets it in a terminal of its own: its menu on the
// terminal, the line a reception sets up, and the demo NC on COM1. What the screens hold and
// what the keys do there is shown on the scripted machine (tests/app).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "tools/ncsim/demo.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;

// The program's screens, over the one fixture.
using KaldTest = KaldFixture;

TEST_F(KaldTest, TheMenuReachesTheTerminalInItsColoursAndCtrlCThereOnlyRings) {
    WriteConfig("9600\r\n");
    auto& s = StartWithPeer();
    ASSERT_TRUE(AtMenu()) << s.ScreenText();

    // Title in cyan after five frame glyphs and a full-width space; the prompt blinks yellow.
    EXPECT_NE(s.RowUtf8(1).find("　カルデナ通信ユーティル　KALD Ver.1.00"), std::string::npos) << s.ScreenText();
    EXPECT_EQ(s.Cell(1, 14).chars, U"カ");
    EXPECT_EQ(s.Cell(1, 14).fg, 6);
    EXPECT_EQ(s.Cell(6, 20).chars, U"１");
    const auto prompt = s.Cell(16, 14);
    EXPECT_EQ(prompt.chars, U"処");
    EXPECT_EQ(prompt.fg, 3);
    EXPECT_TRUE(prompt.blink);

    // The terminal's interrupt character reaches the program as a key: a bell, and the
    // program goes on.
    s.SendKeys("\x03");
    ASSERT_TRUE(s.WaitUntil([&] { return s.Bells() == 1; }));
    s.SendKeys("3");
    ASSERT_TRUE(s.WaitForText("＝＝＝転送速度の設定＝＝＝")) << s.ScreenText();
    EXPECT_EQ(s.Bells(), 1);
}

TEST_F(KaldTest, AReceptionSetsTheLineToTheConfiguredSpeedAndGivesItBackAtTheEnd) {
    WriteConfig("4800\r\n");
    auto& s = StartWithPeer();
    ASSERT_NO_FATAL_FAILURE(BeginReception("OUT.NC"));
    const auto line = nc_.LineSettings();
    EXPECT_EQ(cfgetospeed(&line), B4800);
    nc_.Write(InEvenParity("%\nG01\n%\n"));
    ASSERT_TRUE(s.WaitForText(kMenuPrompt)) << s.ScreenText();
    EXPECT_TRUE(nc_.WaitForSlaveClosed());
}

TEST_F(KaldTest, InDemoModeAReceptionGetsTheSampleProgramAndASentOneIsStored) {
    WriteConfig("9600\r\n");
    auto& s = Start({"--demo"});
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("1");
    ASSERT_TRUE(s.WaitForText("保存するファイル名を入力して下さい。")) << s.ScreenText();
    s.SendKeys("TEST.NC\r");
    ASSERT_TRUE(s.WaitForText("O1001(DEMO")) << s.ScreenText();
    ASSERT_TRUE(s.WaitForText(kMenuPrompt)) << s.ScreenText();

    // Spaces go, each block ends with CR LF, the file with CR LF and 1Ah.
    std::string expected;
    for (const char c : ncsim::DemoSampleProgram()) {
        if (c == ' ') continue;
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    expected += "\x1a";
    EXPECT_EQ(ReadFile(folder_.path() / "TEST.NC"), expected);

    // The program just received goes back: the first file in the dialog's list. The demo NC
    // checks the tape and stores what it read, without the 1Ah.
    s.SendKeys("2");
    ASSERT_TRUE(s.WaitForText("A:" )) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntil([&] { return s.Cell(22, 70).chars == U"┛"; })) << s.ScreenText();
    s.SendKeys("\r");
    const fs::path stored = folder_.path() / "kald-demo-nc" / "RECV0001.NC";
    ASSERT_TRUE(s.WaitUntil([&] { return fs::exists(stored) && !ReadFile(stored).empty(); })) << s.ScreenText();
    EXPECT_EQ(ReadFile(stored), expected.substr(0, expected.size() - 1));
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("4");
    EXPECT_EQ(s.WaitForExit(), 0);
}

}  // namespace
}  // namespace kald::e2e
