// The ways out of the kald program and of a reception: a whole program from the simulated NC,
// ESC out of an NC that stays silent, the terminal, the last screen and the received file after
// the normal end, the error report and the break (the signals' ends are in test_e2e_robust), and
// received bytes that a terminal would take for its own commands.

#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "fixture.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;

// The ways out, over the one fixture.
class WaysOut : public KaldFixture {
protected:
    KaldSession& Start(const std::string& com1) { return KaldFixture::Start({"--com1", com1}); }
};

TEST_F(WaysOut, AWholeProgramFromTheSimulatedNcIsStoredAsTheOperatorExpects) {
    WriteConfig("9600\r\n");
    // A header before the tape and a note after it, which the NC does not punch; a program
    // number punched with ":"; enough blocks to scroll the screen; the tape's symbols.
    std::string program = "FLANGE, SECOND OPERATION\r\n%\r\n:1234 (FLANGE/OP2)\r\nN1 G90 G21 G17 G40 G49 G80\r\n";
    for (int n = 2; n <= 60; ++n)
        program += "N" + std::to_string(n) + " G01 X" + std::to_string(n * 37 % 100) + ".5 Y-" + std::to_string(n) +
                   ".25 F" + std::to_string(100 + n) + "\r\n";
    program += "#101=#102*2+1,3\r\n/N61 M01\r\nM30\r\n%\r\nCHECKED 2024-05-01\r\n";
    fs::create_directory(File("nc"));
    std::ofstream(File("nc") / "O1234.NC", std::ios::binary) << program;

    SessionOptions o;
    o.program = NCSIM_BINARY;
    // The punch starts a second after kald opens the line, long after it has emptied its port.
    o.args = {"--pty", "--punch", (File("nc") / "O1234.NC").string(), "--punch-delay", "1000",
              "--no-pacing", "--store", File("nc").string(), "--once"};
    KaldSession nc(o);
    const std::regex first(R"(^kald-ncsim: line (\S+) at \d+ bit/s *$)");
    std::smatch m;
    std::string row;
    ASSERT_TRUE(nc.WaitUntil([&] { return std::regex_match(row = nc.RowUtf8(1), m, first); })) << nc.ScreenText();
    const std::string line = m[1].str();

    auto& s = Start(line);
    ASSERT_NO_FATAL_FAILURE(BeginReception("FLANGE.NC"));
    ASSERT_TRUE(s.WaitForText(kMenuPrompt)) << s.ScreenText();
    EXPECT_EQ(ReadFile(File("FLANGE.NC")), StoredFromTape(program));
    // The port is given back with the reception: the NC sees the line closed and, told to do
    // one transfer, ends.
    EXPECT_EQ(nc.WaitForExit(), 0) << nc.ScreenText();
}

TEST_F(WaysOut, EscLeavesAnEndlessReceptionKeepingWhatCameAndTheNextReceptionWorks) {
    WriteConfig("9600\r\n");
    NcPeer nc;
    auto& s = Start(nc.SlavePath());
    ASSERT_NO_FATAL_FAILURE(BeginReception("HANG.NC"));
    nc.Write(InEvenParity("%\nG01X10\n"));
    ASSERT_TRUE(s.WaitForText("G01X10")) << s.ScreenText();

    s.SendEscape();
    ASSERT_TRUE(s.WaitForText(kMenuPrompt)) << s.ScreenText();
    EXPECT_EQ(ReadFile(File("HANG.NC")), "%\r\nG01X10\r\n");
    EXPECT_TRUE(nc.WaitForSlaveClosed()) << s.ScreenText();

    // Nothing of the abandoned reception holds the port or the count of "%".
    ASSERT_NO_FATAL_FAILURE(BeginReception("NEXT.NC"));
    nc.Write(InEvenParity("%\nG02\n%\n"));
    ASSERT_TRUE(s.WaitForText(kMenuPrompt)) << s.ScreenText();
    EXPECT_EQ(ReadFile(File("NEXT.NC")), "%\r\nG02\r\n%\r\n\x1a");
    EXPECT_EQ(ReadFile(File("HANG.NC")), "%\r\nG01X10\r\n");

    s.SendKeys("4");
    EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
}

struct WayOut {
    const char* name;
    std::function<void(KaldSession&)> act;
    bool awaitsKey;  // the program ends after a key
    int status;
    std::vector<std::string> shownAfter;
};

TEST_F(WaysOut, FromTheMenuTheNormalEndAndTheReportGiveTheTerminalBackAsItWas) {
    const std::string report = "ファイルが見つかりません(ERR=53)";
    const WayOut cases[] = {
        {"choice 4", [](KaldSession& s) { s.SendKeys("4"); }, false, 0, {}},
        {"error report", [](KaldSession&) {}, true, 53, {report, "module=KALD", kKeyPrompt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool reports = c.status == 53;
        if (reports) fs::remove(File("XFRCNF.CNF"));
        else WriteConfig("9600\r\n");
        NcPeer nc;
        auto& s = Start(nc.SlavePath());
        ASSERT_TRUE(s.WaitForText(reports ? report : kMenuPrompt)) << s.ScreenText();
        // The program has the terminal in its own modes, so "as before" below is a restoring.
        EXPECT_FALSE(s.SlaveTermiosNow().c_lflag & ICANON);

        c.act(s);
        std::optional<int> status;
        if (c.awaitsKey) {
            ASSERT_TRUE(s.WaitForText(kKeyPrompt)) << s.ScreenText();
            status = PressKeysUntilExit(s);
        } else {
            status = s.WaitForExit();
        }
        ASSERT_EQ(status, c.status) << s.ScreenText();
        ExpectSettingsAsBefore(s.SlaveTermiosBefore(), s.SlaveTermiosAfter());
        ExpectLastScreenKept(s, c.shownAfter);
    }
}

TEST_F(WaysOut, DuringAReceptionTheBreakKeepsWhatWasRecordedAndGivesTheTerminalBack) {
    WriteConfig("9600\r\n");
    const std::vector<std::string> broken = {kReceiveTitle, "G01X10", "*Break*", kKeyPrompt};
    const WayOut cases[] = {
        {"F12", [](KaldSession& s) { s.SendKeys(kF12); }, true, 1, broken},
        {"CTRL+\\", [](KaldSession& s) { s.SendKeys(kCtrlBackslash); }, true, 1, broken},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "CUT" + std::to_string(++n) + ".NC";
        NcPeer nc;
        auto& s = Start(nc.SlavePath());
        ASSERT_NO_FATAL_FAILURE(BeginReception(name));
        nc.Write(InEvenParity("%\nG01X10\n"));
        ASSERT_TRUE(s.WaitForText("G01X10")) << s.ScreenText();
        EXPECT_FALSE(s.SlaveTermiosNow().c_lflag & ICANON);

        c.act(s);
        std::optional<int> status;
        if (c.awaitsKey) {
            ASSERT_TRUE(s.WaitForText("*Break*")) << s.ScreenText();
            ASSERT_TRUE(s.WaitForText(kKeyPrompt)) << s.ScreenText();
            status = PressKeysUntilExit(s);
        } else {
            status = s.WaitForExit();
        }
        ASSERT_EQ(status, c.status) << s.ScreenText();
        EXPECT_EQ(ReadFile(File(name)), "%\r\nG01X10\r\n");
        EXPECT_TRUE(nc.WaitForSlaveClosed());
        ExpectSettingsAsBefore(s.SlaveTermiosBefore(), s.SlaveTermiosAfter());
        ExpectLastScreenKept(s, c.shownAfter);
    }
}

TEST_F(WaysOut, ReceivedTerminalCommandsAreShownAsCharactersAndStoredAsReceived) {
    WriteConfig("9600\r\n");
    NcPeer nc;
    auto& s = Start(nc.SlavePath());
    ASSERT_NO_FATAL_FAILURE(BeginReception("CTRL.NC"));
    // Without parity, as a terminal would take them: clear the screen, set the window title
    // (ended by BEL, which is the console's bell), turn the text red, and an ESC at the end of
    // the block that would swallow the first character of the next.
    const std::string commands = "\x1b[2J\x1b]0;title\x07\x1b[31mRED\x1b";
    nc.Write(InEvenParity("%\nG01\n") + commands + "\n" + InEvenParity("G02\n"));
    ASSERT_TRUE(s.WaitForText("G02")) << s.ScreenText();

    const int row = RowStarting(s, "␛[2J");
    ASSERT_GT(row, 0) << s.ScreenText();
    EXPECT_EQ(s.RowUtf8(row), "␛[2J␛]0;title␛[31mRED␛" + std::string(80 - 22, ' ')) << s.ScreenText();
    EXPECT_EQ(RowStarting(s, "G01"), row - 2) << s.ScreenText();
    EXPECT_EQ(RowStarting(s, "G02"), row + 2) << s.ScreenText();
    EXPECT_NE(s.RowUtf8(1).find(kReceiveTitle), std::string::npos) << s.ScreenText();
    EXPECT_NE(s.ScreenText().find(kNamePrompt), std::string::npos) << s.ScreenText();
    const auto esc = s.Cell(row, 1);
    EXPECT_EQ(esc.chars, U"␛");
    EXPECT_EQ(esc.width, 1);
    const auto plain = s.Cell(row - 2, 1);
    for (const int col : {1, 2, 19, 21, 22}) {
        SCOPED_TRACE(col);
        const auto cell = s.Cell(row, col);
        EXPECT_EQ(cell.fg, plain.fg);
        EXPECT_EQ(cell.bg, plain.bg);
        EXPECT_FALSE(cell.reverse || cell.blink || cell.bold || cell.underline);
    }
    EXPECT_TRUE(s.WaitUntil([&] { return s.Bells() == 1; })) << s.Bells();
    EXPECT_EQ(s.Title(), "");

    nc.Write(InEvenParity("%"));
    ASSERT_TRUE(s.WaitForText(kMenuPrompt)) << s.ScreenText();
    EXPECT_EQ(ReadFile(File("CTRL.NC")), "%\r\nG01\r\n" + commands + "\r\nG02\r\n%\r\n\x1a");
    EXPECT_EQ(s.Title(), "");
    EXPECT_EQ(s.Bells(), 1);
}

}  // namespace
}  // namespace kald::e2e
