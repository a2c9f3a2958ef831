// The file selection dialog over what a host's folders hold and DOS's never did, as the
// operator meets it in a terminal: names with control codes, folders named like the drive
// entries, a folder of more files than a list holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kDown = "\x1b[B", kTab = "\t", kReturn = "\r";

class DialogHostsE2e : public KaldFixture {
protected:
    // Drive A: is the folder, and the working folder too (the configuration is read there).
    KaldSession& StartOn(const fs::path& driveA) {
        Write(driveA / "XFRCNF.CNF", "9600\r\n");
        SessionOptions o;
        o.cwd = driveA;
        return Start({"--com1", nc_.SlavePath(), "--drive", "A=" + driveA.string()}, o);
    }
    bool FrameWhole() const {
        const auto& s = *session_;
        return s.Cell(5, 3).chars == U"┌" && s.Cell(22, 3).chars == U"┕" && s.Cell(22, 70).chars == U"┛" &&
               s.Cell(12, 50).chars == U"┃" && s.Cell(12, 68).chars == U"┃";
    }
};

TEST_F(DialogHostsE2e, ControlCodesAndDriveLikeFoldersAreNamesAndAStopInTheDialogBreaksNothing) {
    const fs::path a = folder_.path() / "a";
    fs::create_directories(a / "[-Q-]");
    fs::create_directories(a / "[-A-]");
    Write(a / "\x0c\x07\x0b\x0a" "BAD.NC", "%\r\n%\r\n");
    Write(a / "[-Q-]" / "O7007.NC", "%\r\nM30\r\n%\r\n");
    auto& s = StartOn(a);
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("2");
    // FF would have cleared the dialog, VT sent the cursor home, LF broken the frame.
    ASSERT_TRUE(s.WaitUntil([&] { return Selected(U"A:\\␌␇␋␊BAD.NC") && FrameWhole(); })) << s.ScreenText();
    EXPECT_EQ(s.RowText(12).substr(6, 14), U"␌␇␋␊BAD.NC    ");
    EXPECT_EQ(s.Bells(), 0);

    ASSERT_TRUE(Press(kTab, [&] { return Selected(U"A:\\[-A-]\\"); })) << s.ScreenText();
    ASSERT_TRUE(Press(kDown, [&] { return Selected(U"A:"); })) << s.ScreenText();
    ASSERT_TRUE(Press(kDown, [&] { return Selected(U"A:\\[-Q-]\\"); })) << s.ScreenText();
    s.SendKeys(kF12);  // STOP: nothing in the dialog acts on it
    ASSERT_TRUE(Press(kReturn, [&] { return Selected(U"A:\\[-Q-]\\..\\") && s.RowText(12).substr(6, 8) == U"O7007.NC"; }))
        << s.ScreenText();
    ASSERT_TRUE(Press(kTab, [&] { return Selected(U"A:\\[-Q-]\\O7007.NC"); })) << s.ScreenText();
    s.SendKeys(kReturn);
    const std::string expected = "\x12" + std::string(100, '\0') + "\xa5\x0a\x4d\x33\x30\x0a\xa5\x0a" +
                                 std::string(100, '\0') + "\x14";
    ASSERT_TRUE(nc_.WaitForBytes(expected.size())) << s.ScreenText();
    EXPECT_EQ(nc_.ReadAvailable(), expected);
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("4");
    EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
}

TEST_F(DialogHostsE2e, AFolderOfMoreFilesThanAListHoldsIsToldOfAtTheEnd) {
    const fs::path a = folder_.path() / "big";
    fs::create_directories(a);
    for (int i = 0; i < 32770; ++i) std::ofstream(a / ("F" + std::to_string(100000 + i)));
    auto& s = StartOn(a);
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("2");
    ASSERT_TRUE(s.WaitUntil([&] { return Selected(U"A:\\F100000"); })) << s.ScreenText();
    s.SendEscape();
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("4");
    ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    EXPECT_NE(s.ScreenText().find("kald: \"A:\\\": 32771 files; the list showed the first 32767 by name"), std::string::npos)
        << s.ScreenText();
}

}  // namespace
}  // namespace kald::e2e
