// KALD's own command line and the terminals it meets: options that print and end, options
// refused before the screen is touched, a drive given with --drive, a terminal too small or
// resized, redirected standard input and output, a crash, and the terminal's mouse left alone.

#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fixture.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;

using CommandLine = KaldFixture;

TEST_F(CommandLine, OptionsThatPrintEndAtOnceAndBadOnesAreRefusedBeforeTheScreenIsTouched) {
    WriteConfig("9600\r\n");
    std::ofstream(File("kald.toml")) << "[machine.lathe]\nspeed = 19200\n[machine.mill]\nspeed = 0\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string shown;
    };
    const Case cases[] = {
        {{"--help"}, 0, "128+N after signal N."},
        {{"--version"}, 0, "kald 1.0.0"},
        {{"--list-ports"}, 0, ""},
        {{"--bogus"}, 2, "kald: unknown option '--bogus' (try --help)"},
        {{"--com1"}, 2, "kald: --com1 needs a value"},
        {{"--com1", "ftp://nc7:21"}, 2, "kald: --com1 'ftp://nc7:21': \"ftp\" is neither rfc2217 nor tcp"},
        {{"--com1", "rfc2217://nc7"}, 2, "kald: --com1 'rfc2217://nc7': no port"},
        {{"--demo=yes"}, 2, "kald: --demo takes no value"},
        {{"--com1", "/dev/null", "stray"}, 2, "kald: unexpected argument 'stray'"},
        {{"send", "O1001.NC"}, 2, "kald: send: no speed: give --speed N, --machine NAME or --com1 DEVICE"},
        {{"receive", "--speed", "9600", "--timeout", "soon", "A.NC"}, 2, "kald: --timeout 'soon': not a number"},
        {{"send", "--speed", "14400", "A.NC"}, 2, "kald: --speed '14400': not a speed of the line (50 to 115200 bit/s)"},
        {{"receive", "--speed", "96OO", "A.NC"}, 2, "kald: --speed '96OO': not a speed of the line"},
        {{"receive", "--speed", "9600", "--timeout", "1e19", "A.NC"}, 2, "kald: --timeout '1e19': longer than a year"},
        {{"receive", "--speed", "9600", "--timeout", "31536001", "A.NC"}, 2, "longer than a year (31536000 s)"},
        {{"receive", "--speed", "9600", "--timeout", "nan", "A.NC"}, 2, "kald: --timeout 'nan': not a number"},
        {{"receive", "--speed", "9600", "--timeout", "-inf", "A.NC"}, 2, "kald: --timeout '-inf': not a number"},
        {{"receive", "--speed", "9600", "--timeout=-1", "A.NC"}, 2, "kald: --timeout '-1': not a number"},
        {{"--drive", "1=/tmp"}, 2, "kald: --drive takes LETTER=DIRECTORY"},
        {{"--ambiguous-width", "tall"}, 2, "kald: --ambiguous-width takes auto, narrow or wide: not 'tall'"},
        {{"--drive", "B=/no/such/folder"}, 2, "kald: --drive B=/no/such/folder: /no/such/folder: No such file"},
        {{"--machine", "lathe"}, 2, "kald: kald.toml:4: machine.mill.speed: 0 is not a termios speed (50 to 115200)"},
        {{"--machine="}, 2, "kald: --machine needs a value"},
    };
    SessionOptions tall;  // the whole help stays on the screen
    tall.rows = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto& s = Start(c.args, tall);
        ASSERT_EQ(s.WaitForExit(), c.status) << s.ScreenText();
        if (!c.shown.empty()) {
            EXPECT_NE(s.ScreenText().find(c.shown), std::string::npos) << s.ScreenText();
        }
        // What it says fits the terminal's 80 columns.
        for (int row = 1; row <= tall.rows; ++row) EXPECT_EQ(s.RowUtf8(row).back(), ' ') << s.ScreenText();
        // Nothing of the program's screen: no menu, no clearing, and the terminal as it was.
        EXPECT_EQ(s.ScreenText().find(kMenuPrompt), std::string::npos);
        ExpectSettingsAsBefore(s.SlaveTermiosBefore(), s.SlaveTermiosAfter());
    }

    // The program's own terminal as COM1 would split the keys between the two: by its name,
    // and as /dev/tty, given or a profile's port; a send from a script would punch the program
    // onto the screen.
    std::ofstream(File("kald.toml")) << "[machine.own]\nport = \"/dev/tty\"\n";
    SessionOptions shell;
    shell.program = "/bin/sh";
    for (const std::string line : {"--com1 \"$(tty)\"", "--com1 /dev/tty", "send --com1 /dev/tty --speed 9600 A.NC",
                                   "send --machine own --speed 9600 A.NC",
                                   "receive --com1 \"$(tty)\" --speed 9600 B.NC </dev/null"}) {
        SCOPED_TRACE(line);
        auto& s = Start({"-c", std::string("exec ") + KALD_BINARY + " " + line}, shell);
        ASSERT_EQ(s.WaitForExit(), 2) << s.ScreenText();
        EXPECT_NE(s.RowUtf8(1).find("is the terminal KALD runs in"), std::string::npos) << s.ScreenText();
        EXPECT_EQ(s.ScreenText().find(kMenuPrompt), std::string::npos);
    }
}

TEST(CommandLineHelp, TheHelpOfKaldAndOfEachCommandFitsEightyColumns) {
    for (const std::string command : {"", "send ", "receive ", "check ", "serve ", "queue "}) {
        SCOPED_TRACE(command);
        const std::string text = OutputWithinEightyColumns(std::string(KALD_BINARY) + " " + command + "--help");
        EXPECT_EQ(text.rfind("Usage: kald " + command, 0), 0u) << text;
        EXPECT_NE(text.find("Exit status"), std::string::npos) << text;
        // What the server starts its stations with is nobody's to type.
        EXPECT_EQ(text.find("--control-fd"), std::string::npos) << text;
        EXPECT_EQ(text.find("\n\n\n"), std::string::npos) << text;
    }
}

TEST_F(CommandLine, ADriveGivenOnTheCommandLineTakesTheFilesNamedOnIt) {
    WriteConfig("9600\r\n");
    fs::create_directory(File("OTHER"));
    auto& s = StartWithPeer({"--drive", "B=" + File("OTHER").string()});
    ASSERT_NO_FATAL_FAILURE(BeginReception("B:\\PROG.NC", File("OTHER") / "PROG.NC"));
    nc_.Write(InEvenParity("%\nG01\n%"));
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    EXPECT_EQ(ReadFile(File("OTHER") / "PROG.NC"), "%\r\nG01\r\n%\r\n\x1a");
}

TEST_F(CommandLine, ATerminalTooSmallShowsANoticeUntilItIsMadeLargerAndAResizeRedrawsTheScreen) {
    WriteConfig("9600\r\n");
    SessionOptions small;
    small.rows = 20;
    small.cols = 60;
    auto& s = Start({"--com1", nc_.SlavePath()}, small);
    ASSERT_TRUE(s.WaitForText("KALD needs a terminal of at least 80 x 24 (now 60 x 20).")) << s.ScreenText();
    EXPECT_EQ(s.ScreenText().find(kMenuPrompt), std::string::npos);

    // 80 x 24: the program's rows 1 to 24.
    s.Resize(24, 80);
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    EXPECT_NE(s.RowUtf8(12).find("４．終了"), std::string::npos) << s.ScreenText();

    // A reception goes on through a resize, and the screen follows.
    ASSERT_NO_FATAL_FAILURE(BeginReception("RESIZE.NC"));
    nc_.Write(InEvenParity("%\nG01X10\n"));
    ASSERT_TRUE(s.WaitForText("G01X10")) << s.ScreenText();
    s.Resize(30, 100);
    nc_.Write(InEvenParity("G02Y20\n%"));
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    EXPECT_EQ(ReadFile(File("RESIZE.NC")), "%\r\nG01X10\r\nG02Y20\r\n%\r\n\x1a");
    s.SendKeys("4");
    EXPECT_EQ(s.WaitForExit(), 0);
}

TEST_F(CommandLine, WhileTheNoticeIsUpKeysAreDroppedWithABellAndOnlyStopActs) {
    WriteConfig("9600\r\n");
    auto& s = StartWithPeer();
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.Resize(20, 60);
    ASSERT_TRUE(s.WaitForText("KALD needs a terminal of at least 80 x 24")) << s.ScreenText();

    // The dialog would open unseen and RETURN send its file; 4 would end the program.
    const int bells = s.Bells();
    s.SendKeys("2");
    s.SendKeys("\r");
    s.SendKeys("4");
    ASSERT_TRUE(s.WaitUntil([&] { return s.Bells() > bells; })) << s.ScreenText();
    s.Resize(25, 80);
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    EXPECT_FALSE(s.WaitForExit(300ms));
    EXPECT_EQ(nc_.ReadAvailable(), "");

    // STOP still breaks a reception that waits on the line.
    ASSERT_NO_FATAL_FAILURE(BeginReception("UNSEEN.NC"));
    s.Resize(20, 60);
    ASSERT_TRUE(s.WaitForText("KALD needs a terminal of at least 80 x 24")) << s.ScreenText();
    s.SendKeys(kF12);
    s.Resize(25, 80);
    ASSERT_TRUE(s.WaitForText("*Break*")) << s.ScreenText();
    EXPECT_EQ(PressKeysUntilExit(s), 1);
}

TEST_F(CommandLine, WithInputAndOutputRedirectedKaldWorksItsTerminalAndTheReportDoesNotWait) {
    // No configuration: the error report, on the terminal, then the end without a key.
    SessionOptions o;
    o.program = "/bin/sh";
    auto& s = Start({"-c", std::string("exec ") + KALD_BINARY + " --com1 " + nc_.SlavePath() + " </dev/null >/dev/null"},
                    o);
    ASSERT_EQ(s.WaitForExit(), 53) << s.ScreenText();
    EXPECT_NE(s.ScreenText().find("ファイルが見つかりません(ERR=53)"), std::string::npos) << s.ScreenText();
    EXPECT_EQ(s.ScreenText().find(kKeyPrompt), std::string::npos);
    ExpectSettingsAsBefore(s.SlaveTermiosBefore(), s.SlaveTermiosAfter());

    // With a configuration the menu shows and answers on the terminal.
    WriteConfig("9600\r\n");
    auto& t = Start({"-c", std::string("exec ") + KALD_BINARY + " --com1 " + nc_.SlavePath() + " </dev/null >/dev/null"},
                    o);
    ASSERT_TRUE(AtMenu()) << t.ScreenText();
    t.SendKeys("4");
    EXPECT_EQ(t.WaitForExit(), 0);
}

TEST_F(CommandLine, ACrashGivesTheTerminalBack) {
    WriteConfig("9600\r\n");
    auto& s = StartWithPeer();
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    EXPECT_FALSE(s.SlaveTermiosNow().c_lflag & ICANON);
    s.Signal(SIGSEGV);
    ASSERT_EQ(s.WaitForExit(), 128 + SIGSEGV);
    ExpectSettingsAsBefore(s.SlaveTermiosBefore(), s.SlaveTermiosAfter());
}

TEST_F(CommandLine, WithoutTheMouseTheDialogIsWorkedFromTheKeyboardAndTheTerminalSelectsAsUsual) {
    WriteConfig("9600\r\n");
    Write(File("O1001.NC"), "%\r\nG01\r\n%\r\n");
    auto& s = StartWithPeer({"--no-mouse"});
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("2");
    ASSERT_TRUE(s.WaitForText("転送するファイルを選んで下さい")) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntil([&] { return s.Cell(22, 70).chars == U"┛"; })) << s.ScreenText();
    EXPECT_FALSE(s.MouseReporting());
    // A click on cancel is the terminal's own, not the dialog's: nothing happens.
    s.SendKeys(SgrMouse(0, 21, 62, true) + SgrMouse(0, 21, 62, false));
    s.SendKeys("\r");
    const std::string tape = Tape(InEvenParity("%\nG01\n%\n"));
    ASSERT_TRUE(nc_.WaitForBytes(tape.size())) << s.ScreenText();
    EXPECT_EQ(nc_.ReadAvailable(), tape);
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    EXPECT_FALSE(s.MouseReporting());
    s.SendKeys("4");
    EXPECT_EQ(s.WaitForExit(), 0);
}

}  // namespace
}  // namespace kald::e2e
