// The kald program as the operator meets it: its menu, settings and receptions, in a terminal
// of its own, with a test NC or the demo NC on COM1.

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

TEST_F(KaldTest, MenuIgnoresOtherKeysAndFourEndsWithTheTerminalAsItWas) {
    WriteConfig("9600\r\n");
    auto& s = StartWithPeer();
    ASSERT_TRUE(AtMenu()) << s.ScreenText();

    // Title in cyan after five frame glyphs and a full-width space.
    EXPECT_NE(s.RowUtf8(1).find("　カルデナ通信ユーティル　KALD Ver.1.00"), std::string::npos) << s.ScreenText();
    EXPECT_EQ(s.Cell(1, 14).chars, U"カ");
    EXPECT_EQ(s.Cell(1, 14).fg, 6);
    // Each item four blanks inside the frame glyph at column 14.
    struct Item {
        int row;
        std::u32string digit;
        std::string text;
    };
    for (const auto& item : {Item{6, U"１", "１．ＮＣからパソコンへ転送"}, Item{8, U"２", "２．パソコンからＮＣへ転送"},
                             Item{10, U"３", "３．設定"}, Item{12, U"４", "４．終了"}}) {
        EXPECT_NE(s.RowUtf8(item.row).find(item.text), std::string::npos) << s.ScreenText();
        EXPECT_EQ(s.Cell(item.row, 20).chars, item.digit) << item.row;
    }
    const auto prompt = s.Cell(16, 14);
    EXPECT_EQ(prompt.chars, U"処");
    EXPECT_EQ(prompt.fg, 3);
    EXPECT_TRUE(prompt.blink);

    // Keys the menu does not know, then CTRL+C (a bell, nothing else), then "3": the
    // settings screen is the first thing to change.
    s.SendKeys("05a");
    s.SendEscape();
    s.SendKeys("\r\x1bOP\x1b[A");
    s.SendKeys("\x03");
    ASSERT_TRUE(s.WaitUntil([&] { return s.Bells() == 1; }));
    s.SendKeys("3");
    ASSERT_TRUE(s.WaitForText("＝＝＝転送速度の設定＝＝＝")) << s.ScreenText();
    EXPECT_EQ(s.Bells(), 1);
    s.SendEscape();
    ASSERT_TRUE(AtMenu()) << s.ScreenText();

    s.SendKeys("4");
    ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    const auto& before = s.SlaveTermiosBefore();
    const auto& after = s.SlaveTermiosAfter();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(Config(), "9600\r\n");
}

TEST_F(KaldTest, WithoutAUsableConfigurationTheProgramEndsWithTheErrorReport) {
    struct Case {
        std::optional<std::string> config;
        std::string report;
        int status;
    };
    const Case cases[] = {
        {std::nullopt, "ファイルが見つかりません(ERR=53)", 53},
        {"", "ファイルの終わりに達しました(ERR=62)", 62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fs::remove(folder_.path() / "XFRCNF.CNF");
        if (c.config) WriteConfig(*c.config);
        auto& s = StartWithPeer();
        ASSERT_TRUE(s.WaitForText(c.report)) << s.ScreenText();
        EXPECT_TRUE(s.WaitForText("module=KALD")) << s.ScreenText();
        EXPECT_EQ(s.Bells(), 1);
        EXPECT_EQ(s.ScreenText().find(kMenuPrompt), std::string::npos);
        // The report waits for a key, taken only after a pause that empties the keyboard.
        ASSERT_TRUE(s.WaitForText("何かキーを押してください")) << s.ScreenText();
        std::optional<int> status;
        ASSERT_TRUE(s.WaitUntil([&] {
            s.SendKeys(" ");
            return (status = s.WaitForExit(100ms)).has_value();
        })) << s.ScreenText();
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(KaldTest, SettingsMoveTheHighlightAndReturnSavesWhileEscKeepsTheFile) {
    WriteConfig("4800\r\n");
    auto& s = StartWithPeer();
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("3");
    ASSERT_TRUE(s.WaitForText("（現在値＝4800）")) << s.ScreenText();
    // The screen is drawn line by line: the choices come after the current value.
    ASSERT_TRUE(s.WaitUntil([&] {
        return s.RowUtf8(8).find("1:1200    2:2400    3:4800    4:9600") != std::string::npos &&
               s.Cell(8, 36).reverse;
    })) << s.ScreenText();
    EXPECT_EQ(s.Cell(8, 36).chars, U"3");
    EXPECT_FALSE(s.Cell(8, 16).reverse);

    s.SendKeys("1");
    ASSERT_TRUE(s.WaitUntil([&] { return s.Cell(8, 16).reverse && !s.Cell(8, 36).reverse; })) << s.ScreenText();
    s.SendKeys("4");
    ASSERT_TRUE(s.WaitUntil([&] { return s.Cell(8, 46).reverse && !s.Cell(8, 16).reverse; })) << s.ScreenText();
    s.SendKeys("\r");
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    EXPECT_EQ(Config(), "9600\r\n");

    s.SendKeys("3");
    ASSERT_TRUE(s.WaitForText("（現在値＝9600）")) << s.ScreenText();
    s.SendKeys("2");
    ASSERT_TRUE(s.WaitUntil([&] { return s.Cell(8, 26).reverse; })) << s.ScreenText();
    s.SendEscape();
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    EXPECT_EQ(Config(), "9600\r\n");
}

TEST_F(KaldTest, ReceptionStoresTheProgramBetweenItsPercentsAtTheConfiguredSpeed) {
    WriteConfig("4800\r\n");
    auto& s = StartWithPeer();
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("1");
    ASSERT_TRUE(s.WaitForText("保存するファイル名を入力して下さい。")) << s.ScreenText();
    s.SendKeys("OUT.NC\r");
    ASSERT_TRUE(nc_.WaitForSlaveOpen()) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntil([&] {
        const auto line = nc_.LineSettings();
        return cfgetospeed(&line) == B4800;
    })) << s.ScreenText();
    // The port drops what came before it was set up; the output file is opened after that.
    ASSERT_TRUE(s.WaitUntil([&] { return std::filesystem::exists(folder_.path() / "OUT.NC"); }));

    // Noise and a plain "%" before the first A5h are not recorded.
    nc_.Write(std::string("\0\0%G\0\xa5\n\x47\x30\xb1\n\xa5\n\0\0", 15));
    ASSERT_TRUE(s.WaitForText(kMenuPrompt)) << s.ScreenText();
    EXPECT_EQ(ReadFile(folder_.path() / "OUT.NC"), "%\r\nG01\r\n%\r\n\x1a");
    EXPECT_TRUE(nc_.WaitForSlaveClosed());
}

TEST_F(KaldTest, EscInTheReceiveFileNameGoesBackToTheMenuWithNothingCreated) {
    WriteConfig("9600\r\n");
    auto& s = StartWithPeer();
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("1");
    ASSERT_TRUE(s.WaitForText("保存するファイル名を入力して下さい。")) << s.ScreenText();
    s.SendKeys("AB");
    s.SendEscape();
    s.SendKeys("CD\r");
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    EXPECT_FALSE(fs::exists(folder_.path() / "ABCD"));
    EXPECT_FALSE(fs::exists(folder_.path() / "AB"));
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
