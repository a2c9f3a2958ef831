// The subcommands as a script meets them: kald send, receive and check over a line whose other
// end the test plays, against what the menu does with the same file, the reception's time-out,
// its partial file, its refusal to replace and the name it cannot always have, the check's
// findings and the files it cannot read, and the progress line on a terminal and through a
// pipe, which never holds up a transfer and keeps its beat on a silent line.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "fixture.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;

class Subcommands : public KaldFixture {
protected:
    // kald with a subcommand on the test's line at 9600 bit/s.
    KaldSession& Command(const std::string& command, std::vector<std::string> more) {
        std::vector<std::string> args = {command, "--com1", nc_.SlavePath(), "--speed", "9600"};
        args.insert(args.end(), more.begin(), more.end());
        return Start(std::move(args));
    }
    // A reception by subcommand, once it listens: its partial file is there.
    KaldSession& Receiving(const std::string& name, std::vector<std::string> more = {}) {
        more.push_back(name);
        auto& s = Command("receive", std::move(more));
        EXPECT_TRUE(s.WaitUntil([&] { return fs::exists(File(name + ".partial")); })) << s.ScreenText();
        return s;
    }
    // Through a shell, for what the harness's terminal cannot show by itself.
    KaldSession& Shell(const std::string& line) {
        SessionOptions o;
        o.program = "/bin/sh";
        return Start({"-c", line}, o);
    }
    std::string Kald() const { return std::string(KALD_BINARY) + " "; }
    // A terminal wide enough for a JSON object a row.
    static SessionOptions Wide() {
        SessionOptions o;
        o.cols = 1000;
        return o;
    }
};

// The program of the tests: spaces and CR left out, a program number, a comment.
const std::string kProgram = "%\r\n:1001 (FLANGE)\r\nN1 G90 G21\r\nN2 G01 X10.5 Y-3 F200\r\nM30\r\n%\r\n";

TEST_F(Subcommands, ASendPutsOnTheLineTheBytesOfTheMenusSendOfTheSameFile) {
    WriteConfig("9600\r\n");
    Write(File("A.NC"), kProgram);

    auto& menu = StartWithPeer({"--no-mouse"});
    ASSERT_TRUE(AtMenu()) << menu.ScreenText();
    menu.SendKeys("2");
    ASSERT_TRUE(menu.WaitForText("転送するファイルを選んで下さい")) << menu.ScreenText();
    menu.SendKeys("\r");
    const std::string tape = Tape(InEvenParity("%\n:1001(FLANGE)\nN1G90G21\nN2G01X10.5Y-3F200\nM30\n%\n"));
    ASSERT_TRUE(nc_.WaitForBytes(tape.size())) << menu.ScreenText();
    const std::string byMenu = nc_.ReadAvailable();
    ASSERT_TRUE(AtMenu()) << menu.ScreenText();
    menu.SendKeys("4");
    ASSERT_EQ(menu.WaitForExit(), 0);

    auto& s = Command("send", {"--quiet", "A.NC"});
    ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    ASSERT_TRUE(nc_.WaitForBytes(tape.size()));
    EXPECT_EQ(nc_.ReadAvailable(), byMenu);
    EXPECT_EQ(byMenu, tape);
    EXPECT_TRUE(s.WaitForText("send A.NC: done, 62 bytes of program")) << s.ScreenText();

    // The journal has a row of each, with the same program.
    auto& journal = Start({"journal", "--json"}, Wide());
    ASSERT_EQ(journal.WaitForExit(), 0) << journal.ScreenText();
    const std::regex sha(R"re("sha256":"([0-9a-f]{64})")re");
    std::vector<std::string> sums;
    for (int row = 1; row <= 25; ++row) {
        const std::string text = journal.RowUtf8(row);
        std::smatch m;
        if (std::regex_search(text, m, sha)) sums.push_back(m[1]);
    }
    ASSERT_EQ(sums.size(), 2u) << journal.ScreenText();
    EXPECT_EQ(sums[0], sums[1]);
}

TEST_F(Subcommands, AMachineProfileGivesTheSendItsPortAndLineAndEachFileGoesInTurn) {
    Write(File("A.NC"), "%\r\nG01\r\n%\r\n");
    Write(File("B.NC"), "%\r\nG02\r\n%\r\n");
    Write(File("kald.toml"), "[machine.lathe]\nport = \"" + nc_.SlavePath() + "\"\nspeed = 4800\nleader = 20\n");
    auto& s = Start({"send", "--machine", "lathe", "--quiet", "A.NC", "B.NC"});
    ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    const auto tape = [](const std::string& body) {
        return "\x12" + std::string(20, '\0') + InEvenParity(body) + std::string(20, '\0') + "\x14";
    };
    const std::string both = tape("%\nG01\n%\n") + tape("%\nG02\n%\n");
    ASSERT_TRUE(nc_.WaitForBytes(both.size()));
    EXPECT_EQ(nc_.ReadAvailable(), both);
    EXPECT_TRUE(s.WaitForText("send B.NC: done")) << s.ScreenText();
}

TEST_F(Subcommands, ASendWhoseLineHasNoSpeedNamesItsFileInTheSummary) {
    // No --speed and no XFRCNF.CNF: the line is never set up, and the summary still says
    // which file it was for, in the text and in the JSON.
    Write(File("A.NC"), "%\r\nG01\r\n%\r\n");
    auto& text = Start({"send", "--com1", nc_.SlavePath(), "--quiet", "A.NC"});
    ASSERT_EQ(text.WaitForExit(), 53) << text.ScreenText();
    EXPECT_TRUE(text.WaitForText("send A.NC: error 53")) << text.ScreenText();
    auto& json = Start({"send", "--com1", nc_.SlavePath(), "--quiet", "--json", "A.NC"}, Wide());
    ASSERT_EQ(json.WaitForExit(), 53) << json.ScreenText();
    EXPECT_TRUE(json.WaitForText(R"("command":"send","file":"A.NC","result":"error 53")")) << json.ScreenText();
}

TEST_F(Subcommands, AReceptionStoresWhatTheMenusStoresAndTakesTheFinalNameOnlyWhenWhole) {
    WriteConfig("9600\r\n");
    const std::string punched = InEvenParity("junk%\n:1001(FLANGE)\nN1G90\nM30\n%trailer");

    auto& menu = StartWithPeer();
    ASSERT_NO_FATAL_FAILURE(BeginReception("MENU.NC"));
    nc_.Write(punched);
    ASSERT_TRUE(AtMenu()) << menu.ScreenText();
    menu.SendKeys("4");
    ASSERT_EQ(menu.WaitForExit(), 0);

    auto& s = Receiving("SUB.NC", {"--json"});
    nc_.Write(punched);
    ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    EXPECT_EQ(ReadFile(File("SUB.NC")), ReadFile(File("MENU.NC")));
    EXPECT_EQ(ReadFile(File("SUB.NC")), "%\r\nO1001(FLANGE)\r\nN1G90\r\nM30\r\n%\r\n\x1A");
    EXPECT_FALSE(fs::exists(File("SUB.NC.partial")));
    EXPECT_TRUE(s.WaitForText(R"({"command":"receive","file":"SUB.NC","result":"done","status":0)")) << s.ScreenText();
}

TEST_F(Subcommands, AReceptionsSummaryCountsItsParityFaultsWithTheirBlocks) {
    std::string punched = InEvenParity("%\nG01\nX1\nM30\n%");
    punched[2] = static_cast<char>(punched[2] ^ 0x80);  // the G of block 2
    punched[9] = static_cast<char>(punched[9] ^ 0x80);  // the M of block 4
    auto& s = Receiving("PARITY.NC", {"--json"});
    nc_.Write(punched);
    ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    EXPECT_TRUE(s.WaitForText(R"("parity_faults":2,"fault_blocks":[2,4])")) << s.ScreenText();
}

TEST_F(Subcommands, AReceptionGivesUpAfterItsSilenceKeepsWhatCameAndNeverReplacesUnasked) {
    // Nothing at all: status 4, and no file of either name.
    auto& s = Receiving("NONE.NC", {"--timeout", "0.3"});
    ASSERT_EQ(s.WaitForExit(), 4) << s.ScreenText();
    EXPECT_TRUE(s.WaitForText("kald: receive: nothing came in 0.3 s of silence")) << s.ScreenText();
    EXPECT_FALSE(fs::exists(File("NONE.NC")));
    EXPECT_FALSE(fs::exists(File("NONE.NC.partial")));

    // An existing file is left alone without --force.
    Write(File("OLD.NC"), "old");
    auto& refused = Command("receive", {"OLD.NC"});
    ASSERT_EQ(refused.WaitForExit(), 58) << refused.ScreenText();
    EXPECT_TRUE(refused.WaitForText("\"OLD.NC\" exists: --force replaces it")) << refused.ScreenText();
    EXPECT_EQ(ReadFile(File("OLD.NC")), "old");

    // With it, a program cut short leaves the old file as it was and the part in .partial.
    auto& cut = Receiving("OLD.NC", {"--force", "--timeout", "0.5"});
    nc_.Write(InEvenParity("%\nG01\nG0"));
    ASSERT_EQ(cut.WaitForExit(), 4) << cut.ScreenText();
    EXPECT_TRUE(cut.WaitForText("what came is in \"OLD.NC.partial\"")) << cut.ScreenText();
    EXPECT_EQ(ReadFile(File("OLD.NC")), "old");
    EXPECT_EQ(ReadFile(File("OLD.NC.partial")), "%\r\nG01\r\nG0");

    // A signal ends it the orderly way, with the part kept; and a whole program replaces.
    // (The part of the last try goes first, so that the next is seen listening.)
    fs::remove(File("OLD.NC.partial"));
    auto& signalled = Receiving("OLD.NC", {"--force"});
    nc_.Write(InEvenParity("%\nG02\n"));
    ASSERT_TRUE(signalled.WaitUntil([&] { return ReadFile(File("OLD.NC.partial")) == "%\r\nG02\r\n"; }));
    signalled.Signal(SIGTERM);
    ASSERT_EQ(signalled.WaitForExit(), 128 + SIGTERM) << signalled.ScreenText();
    EXPECT_EQ(ReadFile(File("OLD.NC")), "old");
    fs::remove(File("OLD.NC.partial"));

    auto& whole = Receiving("OLD.NC", {"--force"});
    nc_.Write(InEvenParity("%\nG03\n%"));
    ASSERT_EQ(whole.WaitForExit(), 0) << whole.ScreenText();
    EXPECT_EQ(ReadFile(File("OLD.NC")), "%\r\nG03\r\n%\r\n\x1A");
    EXPECT_FALSE(fs::exists(File("OLD.NC.partial")));
}

TEST_F(Subcommands, ForceReplacesOnlyARegularFileAndANameNotGivenIsTheErrorOfTheReception) {
    // What is not a regular file is left as it is, even with --force, before the line is opened.
    ASSERT_EQ(mkfifo(File("FIFO.NC").c_str(), 0600), 0);
    fs::create_directory(File("DIR.NC"));
    fs::create_symlink("/dev/null", File("NULL.NC"));
    for (const std::string name : {"FIFO.NC", "DIR.NC", "NULL.NC"}) {
        SCOPED_TRACE(name);
        const fs::file_type before = fs::symlink_status(File(name)).type();
        auto& s = Command("receive", {"--force", "--timeout", "0.3", name});
        ASSERT_EQ(s.WaitForExit(), 75) << s.ScreenText();
        EXPECT_TRUE(s.WaitForText("kald: receive: \"" + name + "\" is not a regular file")) << s.ScreenText();
        EXPECT_EQ(fs::symlink_status(File(name)).type(), before);
        EXPECT_FALSE(fs::exists(File(name + ".partial")));
    }
    // Nor is what stands at the partial file's name: only a file of an earlier try is the
    // command's own to remove.
    ASSERT_EQ(mkfifo(File("P1.NC.partial").c_str(), 0600), 0);
    fs::create_directory(File("P2.NC.partial"));
    for (const std::string name : {"P1.NC", "P2.NC"}) {
        SCOPED_TRACE(name);
        const std::string partial = name + ".partial";
        const fs::file_type before = fs::symlink_status(File(partial)).type();
        auto& s = Command("receive", {"--timeout", "0.3", name});
        ASSERT_EQ(s.WaitForExit(), 75) << s.ScreenText();
        EXPECT_TRUE(s.WaitForText("kald: receive: \"" + partial + "\" is not a regular file")) << s.ScreenText();
        EXPECT_EQ(fs::symlink_status(File(partial)).type(), before);
    }
    EXPECT_EQ(nc_.ReadAvailable(), "");

    // A program that came whole but cannot have its name is not done: the summary, its status
    // and the journal say the error, and the program waits in its partial file.
    struct Case {
        const char* name;
        std::string file;
        std::function<void()> meanwhile;
        std::string partial;  // where the program is left, if anywhere
        int status = 75;
        std::string option = "--force";  // the one option of the command but --json
    };
    const Case cases[] = {
        {"no name", "", [] {}, ".partial"},
        {"its folder removed", "GONE/A.NC", [this] { fs::remove_all(File("GONE")); }, ""},
        {"a directory made in its place", "LATE.NC", [this] { fs::create_directory(File("LATE.NC")); },
         "LATE.NC.partial"},
        {"a file made in its place, unforced", "OTHER.NC", [this] { Write(File("OTHER.NC"), "other"); },
         "OTHER.NC.partial", 58, "--quiet"},
    };
    fs::create_directory(File("GONE"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = Command("receive", {c.option, "--json", c.file});
        ASSERT_TRUE(s.WaitUntil([&] { return fs::exists(File(c.file + ".partial")); })) << s.ScreenText();
        c.meanwhile();
        nc_.Write(InEvenParity("%\nG01\n%"));
        ASSERT_EQ(s.WaitForExit(), c.status) << s.ScreenText();
        const std::string error = std::to_string(c.status);
        EXPECT_TRUE(s.WaitForText("\"result\":\"error " + error + "\",\"status\":" + error)) << s.ScreenText();
        EXPECT_TRUE(s.WaitForText("kald: receive: the program is in \"" + c.file + ".partial\"")) << s.ScreenText();
        if (!c.partial.empty()) {
            EXPECT_EQ(ReadFile(File(c.partial)), "%\r\nG01\r\n%\r\n\x1A");
        }
    }
    auto& journal = Start({"journal", "--json"}, Wide());
    ASSERT_EQ(journal.WaitForExit(), 0) << journal.ScreenText();
    const std::string rows = journal.ScreenText();
    std::size_t failed = 0;
    for (std::size_t at = 0; (at = rows.find(R"("result":"error )", at)) != std::string::npos; ++at) ++failed;
    EXPECT_EQ(failed, std::size(cases)) << rows;
    EXPECT_EQ(ReadFile(File("OTHER.NC")), "other");
    EXPECT_EQ(rows.find(R"("result":"done")"), std::string::npos) << rows;
}

TEST_F(Subcommands, TheCheckTellsEachFindingWithItsPlaceAndTheSendRefusesUnlessForced) {
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"GOOD.NC",
         kProgram,
         0,
         {"GOOD.NC: nothing the control rejects; 6 blocks, the send leaves out 6 CR and 7 spaces"}},
        {"LOWER.NC", "%\r\nG01 x1\r\n%\r\n", 3, {"LOWER.NC:2:5: lower case letter 'x'", "LOWER.NC: 1 finding;"}},
        {"COLON.NC", "%\r\n(TOOL DIAMETER: 3.0)\r\n%\r\n", 3, {"COLON.NC:2:15: ':' is read back from the NC as 'O'"}},
        {"OPEN.NC", "G01\r\n", 3, {"OPEN.NC:1:1: the program does not begin with '%'", "OPEN.NC: 1 finding;"}},
        {"EOF.NC", "%\r\nG01\r\n%\r\n\x1AM30\r\n", 3, {"EOF.NC:4:1: 1Ah ends the send here"}},
        {"LONG.NC", "%\r\n" + std::string(300, '1') + "\r\n%\r\n", 3, {"LONG.NC:2:257: block of 300 characters"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(File(c.name), c.text);
        auto& s = Start({"check", c.name});
        ASSERT_EQ(s.WaitForExit(), c.status) << s.ScreenText();
        for (const std::string& line : c.shown) EXPECT_TRUE(s.WaitForText(line)) << s.ScreenText();
    }
    auto& missing = Start({"check", "--max-block", "10", "GOOD.NC", "NOWHERE.NC"});
    ASSERT_EQ(missing.WaitForExit(), 53) << missing.ScreenText();
    EXPECT_TRUE(missing.WaitForText("GOOD.NC:2:12: block of 13 characters, longer than 10")) << missing.ScreenText();

    // A file that cannot be read is named with the system's reason, by the check and by the
    // send, with the status the menu's error for it has: the kernel fails every read of a
    // process's memory at its first page.
    fs::create_directory(File("FOLDER.NC"));
    const std::string unreadable = "/proc/self/mem";
    struct Unread {
        std::string file;
        int status;
        std::string why;
    };
    std::vector<Unread> unread = {
        {"FOLDER.NC", 75, "a directory, not a regular file"},
        {unreadable, 72, "Input/output error"},
        {"NOWHERE.NC", 53, "No such file or directory"},
    };
    // Permissions bind everyone but root.
    if (geteuid() != 0) {
        Write(File("LOCKED.NC"), kProgram);
        fs::permissions(File("LOCKED.NC"), fs::perms::none);
        unread.push_back({"LOCKED.NC", 75, "Permission denied"});
    }
    for (const Unread& u : unread) {
        for (const std::string command : {"check", "send"}) {
            SCOPED_TRACE(command + " " + u.file);
            auto& s = command == "check" ? Start({"check", u.file}) : Command("send", {u.file});
            ASSERT_EQ(s.WaitForExit(), u.status) << s.ScreenText();
            EXPECT_TRUE(s.WaitForText("kald: " + command + ": \"" + u.file + "\": " + u.why)) << s.ScreenText();
        }
    }

    // A send checks first: nothing goes on the line for a refused file, unless forced.
    auto& refused = Command("send", {"GOOD.NC", "LOWER.NC"});
    ASSERT_EQ(refused.WaitForExit(), 3) << refused.ScreenText();
    EXPECT_TRUE(refused.WaitForText("LOWER.NC:2:5: lower case letter 'x'")) << refused.ScreenText();
    EXPECT_EQ(nc_.ReadAvailable(), "");
    auto& forced = Command("send", {"--force", "--quiet", "LOWER.NC"});
    ASSERT_EQ(forced.WaitForExit(), 0) << forced.ScreenText();
    const std::string tape = Tape(InEvenParity("%\nG01x1\n%\n"));
    ASSERT_TRUE(nc_.WaitForBytes(tape.size()));
    EXPECT_EQ(nc_.ReadAvailable(), tape);
}

TEST_F(Subcommands, TheProgressIsABarOnATerminalAndPlainLinesThroughAPipe) {
    // Larger than the line's buffer: the send waits for the NC, which reads nothing yet.
    std::string program = "%\r\n";
    while (program.size() < 256 * 1024) program += "N" + std::to_string(program.size()) + "G01X1Y2\r\n";
    program += "%\r\n";
    Write(File("BIG.NC"), program);

    auto& bar = Command("send", {"BIG.NC"});
    ASSERT_TRUE(bar.WaitForText("BIG.NC  [....")) << bar.ScreenText();
    EXPECT_TRUE(bar.WaitForText(" KiB  0%")) << bar.ScreenText();
    // As the NC takes the tape, now and then, the bar fills and tells the time left.
    const auto shown = [&](const std::string& text) {
        nc_.ReadAvailable();
        return bar.ScreenText().find(text) != std::string::npos;
    };
    EXPECT_TRUE(bar.WaitUntil([&] { return shown("BIG.NC  [#") && shown(" left"); })) << bar.ScreenText();
    while (!bar.WaitForExit(std::chrono::milliseconds(50))) nc_.ReadAvailable();
    // The bar gives its row to the summary.
    EXPECT_EQ(bar.RowUtf8(1).rfind("send BIG.NC: done,", 0), 0u) << bar.ScreenText();
    EXPECT_EQ(bar.ScreenText().find("["), std::string::npos) << bar.ScreenText();

    auto& plain = Shell(Kald() + "send --com1 " + nc_.SlavePath() + " --speed 9600 BIG.NC 2>&1 >/dev/null | cat");
    while (!plain.WaitForExit(std::chrono::milliseconds(50))) nc_.ReadAvailable();
    EXPECT_EQ(plain.RowUtf8(1).rfind("BIG.NC  0 B of ", 0), 0u) << plain.ScreenText();
    EXPECT_TRUE(plain.WaitForText("100%")) << plain.ScreenText();
    EXPECT_EQ(plain.ScreenText().find("["), std::string::npos) << plain.ScreenText();

    auto& quiet = Command("send", {"--quiet", "BIG.NC"});
    while (!quiet.WaitForExit(std::chrono::milliseconds(50))) nc_.ReadAvailable();
    EXPECT_EQ(quiet.RowUtf8(1).rfind("send BIG.NC: done,", 0), 0u) << quiet.ScreenText();
}

TEST_F(Subcommands, TheProgressNeverHoldsUpTheTransferAndOffATerminalComesEveryFiveSeconds) {
    std::string program = "%\r\n";
    while (program.size() < 16 * 1024) program += "N" + std::to_string(program.size()) + "G01X1Y2\r\n";
    program += "%\r\n";
    Write(File("BIG.NC"), program);
    // stderr is a pipe already full, whose reader never reads.
    const std::string fullPipe = "mkfifo ERR && exec 3<>ERR && dd if=/dev/zero of=/dev/fd/3 bs=65536 count=4 "
                                 "oflag=nonblock 2>/dev/null; exec " +
                                 Kald() + "send --com1 " + nc_.SlavePath() + " --speed 9600 BIG.NC 2>&3";
    for (const bool ncReads : {true, false}) {
        SCOPED_TRACE(ncReads ? "the NC reads" : "a signal");
        fs::remove(File("ERR"));
        auto& s = Shell(fullPipe);
        if (ncReads) {
            for (int i = 0; i < 1000 && !s.WaitForExit(std::chrono::milliseconds(50)); ++i) nc_.ReadAvailable();
            ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();
            EXPECT_TRUE(s.WaitForText("send BIG.NC: done")) << s.ScreenText();
        } else {
            ASSERT_TRUE(nc_.WaitForBytes(100)) << s.ScreenText();
            s.Signal(SIGTERM);
            ASSERT_EQ(s.WaitForExit(), 128 + SIGTERM) << s.ScreenText();
        }
        nc_.ReadAvailable();
    }

    // An NC that holds a line with flow control (it takes nothing: the send waits for room,
    // without the 2 s limit of a line without it) does not silence the progress either: the
    // line of the start, and another 5 s later.
    std::string large = "%\r\n";
    while (large.size() < 256 * 1024) large += "N" + std::to_string(large.size()) + "G01X1Y2\r\n";
    Write(File("HELD.NC"), large + "%\r\n");
    Write(File("kald.toml"), "[machine.held]\nport = \"" + nc_.SlavePath() + "\"\nflow = \"xon-xoff\"\n");
    auto& held = Shell("exec " + Kald() + "send --machine held --speed 9600 HELD.NC 2>HELD.LOG");
    const auto shown = [&] {
        const std::string log = ReadFile(File("HELD.LOG"));
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = log.find("HELD.NC  ", at)) != std::string::npos; ++at) ++lines;
        return lines;
    };
    EXPECT_TRUE(held.WaitUntil([&] { return shown() >= 2; }, std::chrono::seconds(15))) << ReadFile(File("HELD.LOG"));
    EXPECT_EQ(ReadFile(File("HELD.LOG")).find("100%"), std::string::npos);  // still held
    held.Signal(SIGTERM);
    ASSERT_EQ(held.WaitForExit(), 128 + SIGTERM) << held.ScreenText();
    nc_.ReadAvailable();

    // A line that stays silent still shows that the reception lives, every 5 s.
    auto& silent = Shell(Kald() + "receive --com1 " + nc_.SlavePath() + " --speed 9600 --timeout 5.6 " +
                         File("IN.NC").string() + " 2>&1 | grep -c 'IN.NC  0 B  0 B/s'");
    ASSERT_EQ(silent.WaitForExit(std::chrono::seconds(20)), 0) << silent.ScreenText();
    EXPECT_EQ(silent.RowUtf8(1).substr(0, 2), "2 ") << silent.ScreenText();
}

}  // namespace
}  // namespace kald::e2e
