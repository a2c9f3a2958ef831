// COM1 on a serial device server: a real ser2net on the loopback address serves the
// pseudo-terminal of a simulated NC (or of the test's own NC), and KALD reaches it over
// RFC 2217 and raw TCP as over the local line.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include "fixture.h"
#include "ser2net.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kNoSer2net = "ser2net is not installed (Debian: apt-get install ser2net); skipped";

class Network : public KaldFixture {
protected:
    void SetUp() override {
        if (!Ser2net::Binary()) GTEST_SKIP() << kNoSer2net;
    }
    // The test's own NC on a line served by ser2net.
    std::unique_ptr<Ser2net> Serve(const std::string& line) { return std::make_unique<Ser2net>(folder_.path(), line); }
    KaldSession& StartOn(const std::string& com1, const fs::path& cwd) {
        SessionOptions o;
        o.cwd = cwd;
        return Start({"--com1", com1}, o);
    }
};

// The line kald-ncsim prints first: a device's path, or a URL when it listens on TCP.
std::string NcsimLine(KaldSession& nc) {
    const std::regex first(R"(^kald-ncsim: line (\S+) at \d+ bit/s *$)");
    std::smatch m;
    std::string row;
    if (!nc.WaitUntil([&] { return std::regex_match(row = nc.RowUtf8(1), m, first); })) return {};
    return m[1].str();
}

TEST_F(Network, AReceptionAndASendOverTheServerGiveTheBytesOfTheLocalLine) {
    std::string program = "%\r\n:0042 (NETWORK)\r\n";
    for (int n = 1; n <= 200; ++n) program += "N" + std::to_string(n) + " G01 X" + std::to_string(n * 7 % 90) + ".5\r\n";
    program += "M30\r\n%\r\n";
    Write(File("O0042.NC"), program);

    // A second RFC 2217 server beside ser2net: one that offers the option itself in its greeting.
    enum class Via { Local, Rfc2217, RawTcp, NcsimTcp, PortManager };
    struct Result {
        std::string received, stored;
    };
    std::map<Via, Result> results;
    const bool portManager = PortManagerServer::Available();
    std::vector<Via> vias = {Via::Local, Via::Rfc2217, Via::RawTcp, Via::NcsimTcp};
    if (portManager) vias.push_back(Via::PortManager);
    else std::cerr << "/usr/bin/python3 has no pyserial (Debian: python3-serial): its server is left out\n";
    for (const Via via : vias) {
        SCOPED_TRACE(static_cast<int>(via));
        const fs::path work = folder_.path() / ("work" + std::to_string(static_cast<int>(via)));
        const fs::path store = work / "nc";
        fs::create_directories(store);
        Write(work / "XFRCNF.CNF", "9600\r\n");
        SessionOptions o;
        o.program = NCSIM_BINARY;
        // The punch starts a second after the line opens, long after KALD has emptied its port.
        o.args = {"--punch", File("O0042.NC"), "--punch-delay", "1000", "--no-pacing", "--store", store.string()};
        if (via == Via::NcsimTcp) o.args.insert(o.args.end(), {"--tcp-listen", "0"});
        KaldSession nc(o);
        const std::string line = NcsimLine(nc);
        ASSERT_FALSE(line.empty()) << nc.ScreenText();
        std::unique_ptr<Ser2net> server;
        std::unique_ptr<PortManagerServer> second;
        std::string com1 = line;
        if (via == Via::Rfc2217 || via == Via::RawTcp) {
            server = Serve(line);
            com1 = via == Via::Rfc2217 ? server->Rfc2217Url() : server->RawUrl();
        } else if (via == Via::PortManager) {
            second = std::make_unique<PortManagerServer>(folder_.path(), line);
            com1 = second->Url();
        }

        auto& s = StartOn(com1, work);
        ASSERT_NO_FATAL_FAILURE(BeginReception("R.NC", work / "R.NC"));
        ASSERT_TRUE(s.WaitForText(kMenuPrompt)) << s.ScreenText();
        ASSERT_TRUE(nc.WaitForText("punched ")) << nc.ScreenText();
        results[via].received = ReadFile(work / "R.NC");

        // The file just received goes back: the first in the dialog's list.
        s.SendKeys("2");
        const auto dialogOpen = [&] { return s.Cell(22, 70).chars == U"┛"; };
        ASSERT_TRUE(s.WaitUntil(dialogOpen)) << s.ScreenText();
        // A key typed while the dialog still draws itself is dropped as typed ahead.
        for (int attempt = 0; attempt < 10 && dialogOpen(); ++attempt) {
            s.SendKeys("\r");
            s.WaitUntil([&] { return !dialogOpen(); }, 1500ms);
        }
        ASSERT_TRUE(nc.WaitForText("stored ")) << nc.ScreenText() << s.ScreenText();
        EXPECT_TRUE(nc.WaitForText("parity right")) << nc.ScreenText();
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        results[via].stored = ReadFile(store / "RECV0001.NC");
        s.SendKeys("4");
        EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    }
    const std::string expected = StoredFromTape(program);
    EXPECT_EQ(results[Via::Local].received, expected);
    EXPECT_FALSE(results[Via::Local].stored.empty());
    for (const Via via : vias) {
        if (via == Via::Local) continue;
        EXPECT_EQ(results[via].received, results[Via::Local].received) << static_cast<int>(via);
        EXPECT_EQ(results[via].stored, results[Via::Local].stored) << static_cast<int>(via);
    }
}

TEST_F(Network, TheSpeedKaldAsksForReachesTheServersLine) {
    // The configured speed with --com1, and a machine profile's own speed and port.
    for (const bool profile : {false, true}) {
        SCOPED_TRACE(profile ? "profile" : "--com1");
        WriteConfig("4800\r\n");
        NcPeer nc;
        auto server = Serve(nc.SlavePath());
        Write(File("kald.toml"), "[machine.lathe]\nport = \"" + server->Rfc2217Url() + "\"\nspeed = 1200\n");
        auto& s = profile ? Start({"--machine", "lathe"}) : Start({"--com1", server->Rfc2217Url()});
        ASSERT_NO_FATAL_FAILURE(BeginReception("SPEED.NC"));
        const speed_t code = profile ? B1200 : B4800;
        // The server sets its line as it answers; the answer may come first.
        termios line{};
        EXPECT_TRUE(s.WaitUntil([&] {
            line = nc.LineSettings();
            return cfgetospeed(&line) == code;
        })) << cfgetospeed(&line);
        s.SendEscape();
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        s.SendKeys("4");
        EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    }
}

TEST_F(Network, TheServerStoppedDuringAReceptionGives57AndKeepsWhatCame) {
    WriteConfig("9600\r\n");
    NcPeer nc;
    auto server = Serve(nc.SlavePath());
    auto& s = StartOn(server->Rfc2217Url(), folder_.path());
    ASSERT_NO_FATAL_FAILURE(BeginReception("CUT.NC"));
    nc.Write(InEvenParity("%\nG01X10\nG02"));
    ASSERT_TRUE(s.WaitForText("G02")) << s.ScreenText();
    server->Stop();
    ASSERT_TRUE(s.WaitForText("(ERR=57)")) << s.ScreenText();
    EXPECT_EQ(PressKeysUntilExit(s), 57) << s.ScreenText();
    EXPECT_EQ(ReadFile(File("CUT.NC")), "%\r\nG01X10\r\nG02");
    EXPECT_TRUE(s.WaitForText("127.0.0.1:")) << s.ScreenText();
}

TEST_F(Network, AServerThatRefusesOrDoesNotAnswerGives68WithTheReason) {
    // A listener whose queue is full takes no further connection and answers nothing.
    const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&a), &size), 0);
    std::vector<int> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(queued.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    const std::string silent = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // A listener that has room takes the connection and then says nothing: no RFC 2217.
    const int mute = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sin_port = 0;
    size = sizeof a;
    ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(mute, 8), 0);
    ASSERT_EQ(::getsockname(mute, reinterpret_cast<sockaddr*>(&a), &size), 0);
    const std::string notTelnet = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const std::string closed = "127.0.0.1:" + std::to_string(FreeLoopbackPort());

    WriteConfig("9600\r\n");
    const std::pair<std::string, std::string> cases[] = {
        {"rfc2217://" + closed, closed + ": Connection refused"},
        {"tcp://" + closed, closed + ": Connection refused"},
        {"rfc2217://" + silent, silent + ": no answer within 5 s"},
        {"rfc2217://" + notTelnet, notTelnet + ": the server did not answer the line's settings within 5 s (is it an RFC 2217"},
    };
    for (const auto& [com1, reason] : cases) {
        SCOPED_TRACE(com1);
        auto& s = StartOn(com1, folder_.path());
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        s.SendKeys("1");
        ASSERT_TRUE(s.WaitForText(kNamePrompt)) << s.ScreenText();
        s.SendKeys("NONE.NC\r");
        ASSERT_TRUE(s.WaitForText("(ERR=68)")) << s.ScreenText();
        EXPECT_EQ(PressKeysUntilExit(s), 68) << s.ScreenText();
        EXPECT_TRUE(s.WaitForText(reason)) << s.ScreenText();
    }
    for (const int fd : queued) ::close(fd);
    ::close(full);
    ::close(mute);
}

}  // namespace
}  // namespace kald::e2e
