// The harness itself, against plain shell commands, and the kald-ncsim program driven
// through it as an operator or a test would.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "fixture.h"
#include "harness.h"
#include "tools/ncsim/punch.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;

// The script runs as the operand of sh -c, so the strings in more follow it as $0, $1 and so on. A
// path handed over that way needs no quoting inside the script text.
SessionOptions Shell(const std::string& script, std::vector<std::string> more = {}) {
    SessionOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    o.args.insert(o.args.end(), more.begin(), more.end());
    return o;
}

// ---- the harness ---------------------------------------------------------------------------

TEST(Harness, ShowsTextColoursAttributesAndWideCharactersAsATerminalDoes) {
    // The octal bytes are UTF-8: 343 202 253 is カ and 343 203 253 is ル. The two quoted pieces
    // stand side by side, so the shell joins them into one printf format. It clears the screen,
    // writes cyan text at row 1, column 18, then bold, blinking, reversed yellow at row 12, column
    // 17, rings twice and leaves the cursor at 20;5.
    KaldSession s(Shell(
        "printf '\\033[2J\\033[1;18H\\033[36m\\343\\202\\253\\343\\203\\253X\\033[0m'"
        "'\\033[12;17H\\033[1;5;7;33mAB\\033[0m\\007\\007\\033[20;5H'"));
    // The exit is awaited first, so that the cells below are read from a screen that nothing
    // changes any more.
    ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();

    // Row 1 from column 18: two wide characters, then X at column 22.
    EXPECT_EQ(s.RowText(1).substr(17, 3), U"カルX");
    // Byte 17 is also column 18, because the 17 columns before it are blanks of one byte. The text
    // covers 2 + 2 + 1 = 5 columns, 18 to 22, which leaves 80 - 22 = 58 blanks.
    EXPECT_EQ(s.RowUtf8(1).substr(17), "カルX" + std::string(80 - 22, ' '));
    const auto wide = s.Cell(1, 18);
    EXPECT_EQ(wide.chars, U"カ");
    EXPECT_EQ(wide.width, 2);
    // Colours are the SGR code less its base: 36 gives 6 here, and 33 gives 3 below. A cell with
    // the default colour has -1.
    EXPECT_EQ(wide.fg, 6);
    EXPECT_EQ(wide.bg, -1);
    // The right half of a wide character is a cell of its own with width 0, so column numbers stay
    // those of the terminal.
    EXPECT_EQ(s.Cell(1, 19).width, 0);
    EXPECT_EQ(s.Cell(1, 22).chars, U"X");

    const auto marked = s.Cell(12, 17);
    EXPECT_EQ(marked.chars, U"A");
    EXPECT_EQ(marked.fg, 3);
    EXPECT_TRUE(marked.bold && marked.blink && marked.reverse);
    // AB fills columns 17 and 18, so 19 has never been written: it carries no attribute and its
    // text is empty, though a row's text shows such a cell as a blank.
    EXPECT_FALSE(s.Cell(12, 19).reverse);
    EXPECT_TRUE(s.Cell(12, 19).chars.empty());

    EXPECT_EQ(s.Bells(), 2);
    EXPECT_EQ(s.Cursor().row, 20);
    EXPECT_EQ(s.Cursor().col, 5);
}

TEST(Harness, GivesTheProgramItsWindowEnvironmentAndKeys) {
    // read holds the script between the two stty calls, so the first reports the starting window
    // and the second the resized one.
    SessionOptions o = Shell("stty size; echo \"$TERM $LANG $EXTRA ${COLUMNS:-none}\"; read x; echo \"got $x\"; stty size");
    // COLUMNS says 132 while the window has 80 columns: the value must reach the program as given,
    // not be derived from the window.
    o.env = {{"EXTRA", "extra"}, {"COLUMNS", "132"}};
    KaldSession s(o);
    ASSERT_TRUE(s.WaitForText("xterm-256color C.UTF-8 extra 132")) << s.ScreenText();
    EXPECT_EQ(s.RowUtf8(1).substr(0, 5), "25 80");
    // The resize has to come before the keys. Once read returns, the second stty may run at once
    // and would still see the old size.
    s.Resize(30, 100);
    // The key sent is a carriage return, as a keyboard sends it; the terminal's input settings
    // turn it into the newline read waits for.
    s.SendKeys("abc\r");
    ASSERT_TRUE(s.WaitForText("got abc")) << s.ScreenText();
    ASSERT_EQ(s.WaitForExit(), 0);
    EXPECT_TRUE(s.WaitForText("30 100")) << s.ScreenText();
}

TEST(Harness, SeesTheTerminalSettingsBeforeAndAfterTheProgram) {
    // "ready" is printed after stty, so keys sent on seeing it meet a raw terminal. head ends
    // after exactly three bytes, with no need for an end of input.
    KaldSession s(Shell("stty raw -echo; echo ready; head -c 3 | od -An -tx1"));
    ASSERT_TRUE(s.WaitForText("ready"));
    s.SendKeys("a\x1b\r");
    ASSERT_EQ(s.WaitForExit(), 0);
    // The carriage return arrives as 0d. In the terminal's usual mode it would have become 0a, and
    // the three bytes would have waited for the end of a line.
    EXPECT_TRUE(s.WaitForText("61 1b 0d")) << s.ScreenText();

    const auto& before = s.SlaveTermiosBefore();
    const auto& after = s.SlaveTermiosAfter();
    EXPECT_TRUE(before.c_lflag & ECHO);
    EXPECT_TRUE(before.c_lflag & ICANON);
    // The script ends without restoring the terminal, so what it changed must still show after the
    // exit. That is what lets another test prove that a program does restore it.
    EXPECT_FALSE(after.c_lflag & (ECHO | ICANON));
    EXPECT_EQ(s.SlaveTermiosNow().c_lflag, after.c_lflag);
}

TEST(Harness, ReportsTheExitStatusOrTheSignalThatEndedTheProgram) {
    {
        KaldSession s(Shell("exit 3"));
        EXPECT_EQ(s.WaitForExit(), 3);
    }
    {
        // exec puts sleep in the place of the shell, so the signal reaches the process that is
        // waiting and no sleep outlives the test.
        KaldSession s(Shell("echo ready; exec sleep 60"));
        ASSERT_TRUE(s.WaitForText("ready"));
        // No value means still running after 50 ms, which is different from an exit status of 0.
        EXPECT_EQ(s.WaitForExit(50ms), std::nullopt);
        s.Signal(SIGTERM);
        // A death by signal is reported as a shell does it: 128 + 15 = 143 for SIGTERM.
        EXPECT_EQ(s.WaitForExit(), 128 + SIGTERM);
    }
    {
        SessionOptions o;
        o.program = "/nonexistent/kald";
        KaldSession s(o);
        // A program that cannot be started is seen as an exit with 127, the shell's status for a
        // command not found, and not as a failure to construct the session.
        EXPECT_EQ(s.WaitForExit(), 127);
    }
}

TEST(Harness, NcPeerIsTheOtherEndOfThePortTheProgramOpens) {
    NcPeer nc;
    // $0 is the slave path passed in the extra argument. The script sets the speed, sends four
    // bytes and then takes eight, the length of NC-REPLY. The reply has no newline, so it gets
    // through only when the port is not read line by line.
    KaldSession s(Shell("stty -F \"$0\" 4800; printf 'AB\\000\\245' > \"$0\"; head -c 8 < \"$0\"; echo",
                        {nc.SlavePath()}));
    ASSERT_TRUE(nc.WaitForBytes(4)) << s.ScreenText();
    // The length is given because the third byte is NUL, at which a plain literal would end.
    EXPECT_EQ(nc.ReadAvailable(), std::string("AB\0\xa5", 4));
    // Reading takes the bytes out, so a second call returns nothing until more arrive.
    EXPECT_EQ(nc.ReadAvailable(), "");
    const auto line = nc.LineSettings();
    EXPECT_EQ(cfgetospeed(&line), B4800);

    nc.Write("NC-REPLY");
    ASSERT_EQ(s.WaitForExit(), 0);
    EXPECT_TRUE(s.WaitForText("NC-REPLY")) << s.ScreenText();
    EXPECT_TRUE(nc.WaitForSlaveClosed());
}

// ---- kald-ncsim ----------------------------------------------------------------------------

SessionOptions Ncsim(std::vector<std::string> args) {
    // NCSIM_BINARY must be a string literal, since the help test joins it to " --help" at compile
    // time.
    SessionOptions o;
    o.program = NCSIM_BINARY;
    o.args = std::move(args);
    return o;
}

// The line's path from the first line kald-ncsim prints.
std::string LinePath(KaldSession& s) {
    // Rows come padded with blanks to the window's width, hence the blanks allowed before the end.
    // The whole message must fit in one row to match.
    const std::regex first(R"(^kald-ncsim: line (\S+) at (\d+) bit/s *$)");
    // The match points into the row it was made of: the row must outlive it.
    std::string row;
    std::smatch m;
    const bool shown = s.WaitUntil([&] {
        row = s.RowUtf8(1);
        return std::regex_match(row, m, first);
    });
    // When the wait runs out, the result is an empty path, which callers must check before they
    // open it.
    return shown ? m[1].str() : std::string();
}

// The PC's side of the line: the slave kald-ncsim printed.
class PcPort {
public:
    // O_NOCTTY keeps the line from becoming the test's controlling terminal. O_CLOEXEC keeps
    // programs started later from holding it open, which would hide the close from kald-ncsim. A
    // failed open does not throw; ok() tells.
    explicit PcPort(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~PcPort() { Close(); }
    void Close() {
        // The descriptor is set to -1 after closing, so the destructor may follow an explicit
        // Close without closing a number that is in use again.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool ok() const { return fd_ >= 0; }
    // A failed ASSERT leaves this function and not the test that called it; the test is marked as
    // failed and runs on.
    void Write(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<long>(bytes.size())); }
    // Returns up to n bytes: fewer when kWait has passed or the line has ended, so callers compare
    // the whole string.
    std::string Read(std::size_t n) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // A quiet 100 ms is no end: the loop goes round and looks at the deadline again.
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            // No more than the missing bytes are taken, so whatever follows the n bytes stays in
            // the line for the next call.
            const auto r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.append(buf, static_cast<std::size_t>(r));
        }
        return got;
    }

private:
    int fd_;
};

std::string AsText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Ncsim, HelpSaysEverythingWithinEightyColumns) {
    const std::string text = OutputWithinEightyColumns(NCSIM_BINARY " --help");
    // EXPECT with the item as its message lets one run name all the items missing from the help.
    for (const char* item : {"--pty", "--device PATH", "--speed N", "--no-pacing", "--store DIR", "--punch FILE",
                             "--punch-delay MS", "--request PRG", "--once", "--tcp-listen", "--help", "--version",
                             "kald-ncsim: line PATH at N bit/s", "--com1", "RECV0001.NC", "Exit status", "115200"})
        EXPECT_NE(text.find(item), std::string::npos) << item;
}

TEST(Ncsim, RefusesBadOptionsWithOneLineAndStatusTwo) {
    TempDir folder;
    std::ofstream(folder.path() / "open.nc") << "%\nG01\n";
    // The cases cover unknown options, values that are wrong or missing, options that exclude or
    // need one another, files and folders that are absent, and a stray argument. open.nc has its
    // first % but no closing one.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--speed", "1234"},
        {"--speed=fast"},
        {"--device"},
        {"--pty", "--device", "/dev/null"},
        {"--punch-delay", "10"},
        {"--punch", (folder.path() / "missing.nc").string()},
        {"--punch", (folder.path() / "open.nc").string()},
        {"--store", (folder.path() / "missing").string()},
        {"--once=1"},
        {"--request", "12(3"},
        {"--request", "1", "--request-number", "9999"},
        {"--request", "1", "--punch", (folder.path() / "open.nc").string()},
        {"extra"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        auto o = Ncsim(args);
        o.cols = 200;  // the message names a long temporary path
        KaldSession s(o);
        EXPECT_EQ(s.WaitForExit(), 2);
        // rfind with position 0 tests for a prefix: it looks at the start of the row and nowhere
        // else.
        EXPECT_EQ(s.RowUtf8(1).rfind("kald-ncsim: ", 0), 0u) << s.ScreenText();
        EXPECT_NE(s.RowUtf8(1).find("(see kald-ncsim --help)"), std::string::npos) << s.ScreenText();
        // At 200 columns the message does not wrap, so a blank second row proves that it was a
        // single line.
        EXPECT_EQ(s.RowUtf8(2), std::string(200, ' ')) << s.ScreenText();
    }
}

TEST(Ncsim, PunchesOnceWhenThePcOpensTheLineAndEndsWhenThePcClosesIt) {
    TempDir folder;
    const std::string program = "%\r\nO0001\r\nG01 X10\r\n%\r\n";
    std::ofstream(folder.path() / "O0001.NC") << program;
    KaldSession s(Ncsim({"--punch", (folder.path() / "O0001.NC").string(), "--punch-delay", "0", "--once",
                         "--speed", "115200"}));
    const auto path = LinePath(s);
    ASSERT_FALSE(path.empty()) << s.ScreenText();
    EXPECT_NE(s.RowUtf8(1).find(" at 115200 bit/s"), std::string::npos);
    {
        PcPort pc(path);
        ASSERT_TRUE(pc.ok());
        // The expected bytes come from the same PunchStream, so this test checks their way over
        // the line and not their encoding.
        const auto expected = AsText(ncsim::PunchStream(program));
        EXPECT_EQ(pc.Read(expected.size()), expected);
        // The report is awaited while the port is still open. The end of this block closes it, and
        // with --once that close is what lets the program end.
        ASSERT_TRUE(s.WaitForText("punched " + std::to_string(expected.size()) + " bytes")) << s.ScreenText();
    }
    EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
}

TEST(Ncsim, StoresWhatThePcSendsAndPunchesAgainOnItsKey) {
    TempDir folder;
    const std::string program = "%\nG01\n%\n";
    std::ofstream(folder.path() / "P.NC") << program;
    KaldSession s(Ncsim({"--punch", (folder.path() / "P.NC").string(), "--store", folder.path().string(),
                         "--no-pacing"}));
    const auto path = LinePath(s);
    ASSERT_FALSE(path.empty()) << s.ScreenText();
    ASSERT_TRUE(s.WaitForText("keys: p punches")) << s.ScreenText();

    PcPort pc(path);
    // The PC writes only after kald-ncsim has noticed it, so the tape cannot arrive ahead of the
    // opening.
    ASSERT_TRUE(s.WaitForText("the PC opened the line")) << s.ScreenText();
    // "1" without its parity bit in the second block.
    pc.Write(std::string("\x12\0\0\xa5\n\x47\x30\x31\n\xa5\n\0\x14", 13));
    const auto stored = (folder.path() / "RECV0001.NC").string();
    // With even parity "%" (25 hex, three bits set) travels as a5 and "1" (31 hex, also three)
    // should be b1, but 31 was sent. The 8 bytes are 2 + 4 + 2, line feeds included; the 12 and 14
    // codes and the NULs are not counted.
    ASSERT_TRUE(s.WaitForText("stored " + stored + ": 8 bytes in 3 blocks; 1 byte with wrong parity, on block 2"))
        << s.ScreenText();
    // The wrong character is counted but still stored, as the "1" its lower seven bits give, and
    // each line feed becomes CR LF in the file.
    EXPECT_EQ(ReadFile(stored), "%\r\nG01\r\n%\r\n");

    s.SendKeys("p");
    const auto expected = AsText(ncsim::PunchStream(program));
    EXPECT_EQ(pc.Read(expected.size()), expected);
    s.SendKeys("q");
    EXPECT_EQ(s.WaitForExit(), 0);
    // Leaving by the q key must give the operator's terminal back with the local modes it had
    // before.
    EXPECT_EQ(s.SlaveTermiosAfter().c_lflag, s.SlaveTermiosBefore().c_lflag);
}

TEST(Ncsim, PunchesARequestAndWithOnceEndsWhenAnAnswerToEachIsStored) {
    TempDir folder;
    KaldSession s(Ncsim({"--request", "1234", "--request", "DIRLIST", "--request-number", "O9000", "--punch-delay",
                         "0", "--once", "--no-pacing", "--store", folder.path().string()}));
    const auto path = LinePath(s);
    ASSERT_FALSE(path.empty()) << s.ScreenText();
    PcPort pc(path);
    // Both requests travel in one program, in the order of the options, under the number given by
    // --request-number.
    const auto expected = AsText(ncsim::PunchStream("%\nO9000(PRG=1234)(PRG=DIRLIST)\nM30\n%\n"));
    EXPECT_EQ(pc.Read(expected.size()), expected);
    ASSERT_TRUE(s.WaitForText("punched " + std::to_string(expected.size()) + " bytes")) << s.ScreenText();

    pc.Write(Tape(InEvenParity("%\nO1234\n%\n")));
    ASSERT_TRUE(s.WaitUntil([&] { return fs::exists(folder.path() / "RECV0001.NC"); })) << s.ScreenText();
    // The optional is tested for having a value, so an exit with status 0 would fail here too. One
    // stored answer must not satisfy --once when two were requested.
    EXPECT_FALSE(s.WaitForExit(300ms));  // the listing is still to come
    pc.Write(Tape(InEvenParity("%\nO9000(DIRLIST 1 PROGRAMS)\n%\n")));
    EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    // The files are numbered by arrival, whatever O number the answer carries.
    EXPECT_EQ(ReadFile(folder.path() / "RECV0001.NC"), "%\r\nO1234\r\n%\r\n");
    EXPECT_EQ(ReadFile(folder.path() / "RECV0002.NC"), "%\r\nO9000(DIRLIST 1 PROGRAMS)\r\n%\r\n");
}

}  // namespace
}  // namespace kald::e2e
