// Nothing lost, nothing frozen: every signal that ends a process ends KALD the orderly way,
// SIGKILL keeps what was shown, a file-size limit is a full disk, floods of keys and bells
// and a terminal that takes no output leave the line read and signals heard, an old file
// survives a reception that never began, the operator learns what the system refused, and a
// kald.toml that is no regular file of a sane size is refused without waiting.

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "fixture.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;

using Robust = KaldFixture;

TEST_F(Robust, EverySignalThatEndsAProcessEndsKaldTheOrderlyWay) {
    WriteConfig("9600\r\n");
    const int signals[] = {SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGTERM, SIGHUP};
    for (const int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        {
            auto& s = StartWithPeer();
            ASSERT_TRUE(AtMenu()) << s.ScreenText();
            // The program has the terminal in its own modes, so "as before" below is a restoring.
            EXPECT_FALSE(s.SlaveTermiosNow().c_lflag & ICANON);
            s.Signal(sig);
            ASSERT_EQ(s.WaitForExit(), 128 + sig) << s.ScreenText();
            ExpectSettingsAsBefore(s.SlaveTermiosBefore(), s.SlaveTermiosAfter());
            ExpectLastScreenKept(s, {kMenuPrompt, "４．終了"});
        }
        {
            // In the middle of a block: what was shown is in the file, the rest of the block too.
            const std::string name = "SIG" + std::to_string(sig) + ".NC";
            auto& s = StartWithPeer();
            ASSERT_NO_FATAL_FAILURE(BeginReception(name));
            nc_.Write(InEvenParity("%\nG01X10\nG02Y"));
            ASSERT_TRUE(s.WaitForText("G02Y")) << s.ScreenText();
            s.Signal(sig);
            ASSERT_EQ(s.WaitForExit(), 128 + sig) << s.ScreenText();
            EXPECT_EQ(ReadFile(File(name)), "%\r\nG01X10\r\nG02Y");
            EXPECT_TRUE(nc_.WaitForSlaveClosed());
            ExpectSettingsAsBefore(s.SlaveTermiosBefore(), s.SlaveTermiosAfter());
            ExpectLastScreenKept(s, {kReceiveTitle, "G02Y"});
        }
    }
    // A file grown past its limit and a line whose other end has gone fail their writes
    // instead: the signals themselves end nothing.
    auto& s = StartWithPeer();
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.Signal(SIGXFSZ);
    s.Signal(SIGPIPE);
    s.SendKeys("4");
    EXPECT_EQ(s.WaitForExit(), 0);
}

TEST_F(Robust, SigkillInTheMiddleOfAProgramKeepsEverythingShown) {
    WriteConfig("9600\r\n");
    auto& s = StartWithPeer();
    ASSERT_NO_FATAL_FAILURE(BeginReception("KILLED.NC"));
    nc_.Write(InEvenParity("%\nO1001\nG01X10\nG02Y2"));
    ASSERT_TRUE(s.WaitForText("G02Y2")) << s.ScreenText();
    s.Signal(SIGKILL);
    ASSERT_EQ(s.WaitForExit(), 128 + SIGKILL);
    // The line fell silent after "G02Y2": the block under way had reached the file too.
    EXPECT_EQ(ReadFile(File("KILLED.NC")), "%\r\nO1001\r\nG01X10\r\nG02Y2");
}

TEST_F(Robust, AFileSizeLimitIsAFullDisk) {
    WriteConfig("9600\r\n");
    SessionOptions shell;
    shell.program = "/bin/sh";
    // 4 blocks of 512 bytes.
    auto& s = Start({"-c", std::string("ulimit -f 4 && exec ") + KALD_BINARY + " --com1 " + nc_.SlavePath()}, shell);
    ASSERT_NO_FATAL_FAILURE(BeginReception("LIMIT.NC"));
    std::string program = "%\n";
    for (int n = 1; program.size() < 5000; ++n) program += "N" + std::to_string(n) + "G01X10.5\n";
    nc_.Write(InEvenParity(program + "%"));
    ASSERT_TRUE(s.WaitForText("ディスクに書き込むスペースがありません(ERR=61)")) << s.ScreenText();
    ASSERT_EQ(PressKeysUntilExit(s), 61) << s.ScreenText();
    EXPECT_NE(s.ScreenText().find("LIMIT.NC"), std::string::npos) << s.ScreenText();
    EXPECT_NE(s.ScreenText().find("File too large"), std::string::npos) << s.ScreenText();
    const std::string stored = ReadFile(File("LIMIT.NC"));
    EXPECT_EQ(stored.size(), 2048u);
    EXPECT_EQ(StoredFromTape(program + "%").substr(0, stored.size()), stored);
    ExpectSettingsAsBefore(s.SlaveTermiosBefore(), s.SlaveTermiosAfter());
}

TEST_F(Robust, AFloodOfKeysOrOfBellsLeavesTheLineReadAndSignalsHeard) {
    WriteConfig("9600\r\n");
    {
        // 5000 characters pasted at the name: the entry takes 255 and rings for the rest, and
        // the program still hears its signal.
        auto& s = StartWithPeer();
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        s.SendKeys("1");
        ASSERT_TRUE(s.WaitForText(kNamePrompt)) << s.ScreenText();
        s.SendKeys(std::string(5000, 'A'));
        ASSERT_TRUE(s.WaitForText(std::string(255, 'A'))) << s.ScreenText();
        s.Signal(SIGTERM);
        ASSERT_EQ(s.WaitForExit(), 128 + SIGTERM) << s.ScreenText();
    }
    {
        // A program of 600 BELs (07h passes the tape code as it is): each acted on as the
        // console's bell, none waited for.
        auto& s = StartWithPeer();
        ASSERT_NO_FATAL_FAILURE(BeginReception("BELLS.NC"));
        nc_.Write(InEvenParity("%\n") + std::string(600, '\x07') + InEvenParity("\nG01\n%"));
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        EXPECT_EQ(ReadFile(File("BELLS.NC")), "%\r\n" + std::string(600, '\x07') + "\r\nG01\r\n%\r\n\x1a");
        EXPECT_GE(s.Bells(), 1);
        s.SendKeys("4");
        EXPECT_EQ(s.WaitForExit(), 0);
    }
}

TEST_F(Robust, ATerminalThatTakesNoOutputHoldsUpNeitherTheLineNorTheSignals) {
    WriteConfig("9600\r\n");
    std::string program = "%\n";
    for (int n = 1; program.size() < 3000; ++n) program += "N" + std::to_string(n) + "G01X10.5\n";
    program += "%";
    {
        // The reception goes on to its end while nothing reaches the screen; the screen
        // catches up once the terminal takes output again.
        auto& s = StartWithPeer();
        ASSERT_NO_FATAL_FAILURE(BeginReception("HELD.NC"));
        s.SuspendOutput(true);
        nc_.Write(InEvenParity(program));
        ASSERT_TRUE(s.WaitUntil([&] { return ReadFile(File("HELD.NC")) == StoredFromTape(program); }))
            << ReadFile(File("HELD.NC")).size();
        EXPECT_TRUE(nc_.WaitForSlaveClosed());
        EXPECT_EQ(s.ScreenText().find("N1G01X10.5"), std::string::npos) << "the terminal took output after all";
        s.SuspendOutput(false);
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        s.SendKeys("4");
        EXPECT_EQ(s.WaitForExit(), 0);
    }
    {
        // A signal is acted on while the terminal takes nothing: what was recorded is kept.
        auto& s = StartWithPeer();
        ASSERT_NO_FATAL_FAILURE(BeginReception("STOPPED.NC"));
        s.SuspendOutput(true);
        nc_.Write(InEvenParity("%\nG01X10\n"));
        ASSERT_TRUE(s.WaitUntil([&] { return ReadFile(File("STOPPED.NC")) == "%\r\nG01X10\r\n"; }));
        s.Signal(SIGTERM);
        ASSERT_EQ(s.WaitForExit(), 128 + SIGTERM);
        s.SuspendOutput(false);
        EXPECT_EQ(ReadFile(File("STOPPED.NC")), "%\r\nG01X10\r\n");
        ExpectSettingsAsBefore(s.SlaveTermiosBefore(), s.SlaveTermiosAfter());
    }
}

TEST_F(Robust, AnOldProgramSurvivesAReceptionThatNeverBegan) {
    WriteConfig("9600\r\n");
    Write(File("O1001.NC"), "%\r\nthe old program\r\n%\r\n\x1a");
    auto& s = StartWithPeer();
    ASSERT_NO_FATAL_FAILURE(BeginReception("O1001.NC"));
    nc_.Write(std::string(20, '\0'));  // leader only: no "%"
    s.SendEscape();
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    EXPECT_EQ(ReadFile(File("O1001.NC")), "%\r\nthe old program\r\n%\r\n\x1a");
    s.SendKeys("4");
    EXPECT_EQ(s.WaitForExit(), 0);
}

TEST_F(Robust, AfterTheReportTheOperatorLearnsWhatTheSystemRefused) {
    struct Case {
        std::string config;
        std::string name;
        int status;
        std::string reason;
    };
    fs::create_directory(File("SUB"));
    const Case cases[] = {
        {"19200\r\n", "X.NC", 64,
         "kald: the port's options \"COM1:19200,N,8,1,BIN,CS0,RS\": the speed 19200, which is not one of"},
        {"9600\r\n", "SUB", 75, "kald: \"SUB\" (" + File("SUB").string() + "): Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        WriteConfig(c.config);
        auto& s = StartWithPeer();
        ASSERT_NO_FATAL_FAILURE(BeginReception(c.name, File("XFRCNF.CNF")));
        ASSERT_TRUE(s.WaitForText(kKeyPrompt)) << s.ScreenText();
        ASSERT_EQ(PressKeysUntilExit(s), c.status) << s.ScreenText();
        ASSERT_TRUE(s.WaitForText(c.reason)) << s.ScreenText();
    }
}

TEST_F(Robust, AProfilesFileThatIsNoPlainTextOfASaneSizeIsRefusedNamedWithoutWaiting) {
    // Each made in the place of kald.toml in turn: none holds the command, crashes it or fills
    // its memory; each is refused with status 2 and the file's name before the line is opened.
    std::string deep = "[machine.lathe]\nspeed = 9600\nx";
    for (int i = 0; i < 50000; ++i) deep += ".a";
    deep += " = 1\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string shown;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "kald: kald.toml: cannot be read: not a regular file"},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "kald: kald.toml: cannot be read: not a regular file"},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); },
         "kald: kald.toml: cannot be read: a directory, not a regular file"},
        {"keys nested without end", [&](const fs::path& p) { Write(p, deep); },
         "kald: kald.toml:3: a key nested more than 32 deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(File("kald.toml"));
        c.make(File("kald.toml"));
        auto& s = Start({"send", "--machine", "lathe", "A.NC"});
        ASSERT_EQ(s.WaitForExit(), 2) << s.ScreenText();
        EXPECT_TRUE(s.WaitForText(c.shown)) << s.ScreenText();
    }
}

}  // namespace
}  // namespace kald::e2e
