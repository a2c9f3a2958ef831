// COM1 on a serial device server: a real ser2net on the loopback address serves the
// pseudo-terminal of a simulated NC (or of the test's own NC), and KALD reaches it over
// RFC 2217 and raw TCP as over the local line.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <memory>
#include <regex>
#include <thread>

#include "fixture.h"
#include "ser2net.h"
#include "support/loopback.h"
#include "support/programs.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;
using testing::Output;
using testing::Program;

constexpr const char* kOverTheNetwork = "O0200 (OVER THE NETWORK)";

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

TEST_F(Network, AReceptionAndASendOverTheServerGiveTheBytesOfTheLocalLine) {
    std::string program = "%\r\n:0042 (NETWORK)\r\n";
    for (int n = 1; n <= 200; ++n)
        program += "N" + std::to_string(n) + " G01 X" + std::to_string(n * 7 % 90) + ".5\r\n";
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
        // The tape is punched (key p) once KALD listens, after it has emptied its port.
        o.args = {"--punch", File("O0042.NC"), "--no-pacing", "--store", store.string()};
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
        nc.SendKeys("p");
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

// A listener whose queue is full takes no further connection and answers nothing.
class FullListener {
public:
    FullListener() : listener_(0) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(listener_.Port()));
        for (int i = 0; i < 3; ++i) {
            queued_.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            ::connect(queued_.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        where_ = "127.0.0.1:" + std::to_string(listener_.Port());
    }
    ~FullListener() {
        for (const int fd : queued_) ::close(fd);
    }
    const std::string& Where() const { return where_; }

private:
    testing::LoopbackListener listener_;
    std::vector<int> queued_;
    std::string where_;
};

TEST_F(Network, AServerThatRefusesOrDoesNotAnswerGives68WithTheReason) {
    const FullListener full;
    const std::string silent = full.Where();
    // A listener that has room takes the connection and then says nothing: no RFC 2217.
    const testing::LoopbackListener mute(8);
    const std::string notTelnet = "127.0.0.1:" + std::to_string(mute.Port());
    const std::string closed = "127.0.0.1:" + std::to_string(FreeLoopbackPort());

    WriteConfig("9600\r\n");
    const std::pair<std::string, std::string> cases[] = {
        {"rfc2217://" + closed, closed + ": Connection refused"},
        {"tcp://" + closed, closed + ": Connection refused"},
        {"rfc2217://" + silent, silent + ": no answer within 5 s"},
        {"rfc2217://" + notTelnet,
         notTelnet + ": the server did not answer the line's settings within 5 s (is it an RFC 2217"},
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
}

TEST_F(Network, StopAndSigtermAreHeardWhileTheLineIsStillConnecting) {
    const FullListener silent;
    WriteConfig("9600\r\n");
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "STOP" : "SIGTERM");
        auto& s = StartOn("rfc2217://" + silent.Where(), folder_.path());
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        s.SendKeys("1");
        ASSERT_TRUE(s.WaitForText(kNamePrompt)) << s.ScreenText();
        s.SendKeys("NONE.NC\r");
        // The connection takes up to 5 s to be given up; the program answers meanwhile.
        std::this_thread::sleep_for(500ms);
        ASSERT_FALSE(s.WaitForExit(10ms));
        if (stop) {
            s.SendKeys(kF12);
            ASSERT_TRUE(s.WaitForText("*Break*", 2s)) << s.ScreenText();
            EXPECT_EQ(PressKeysUntilExit(s), 1);
        } else {
            s.Signal(SIGTERM);
            EXPECT_EQ(s.WaitForExit(2s), 128 + SIGTERM) << s.ScreenText();
        }
    }
}

// A device server whose line stops taking anything after the first bytes, as one cut from
// the network does: it reads so much and then nothing, holding the connection.
class StallingServer {
public:
    explicit StallingServer(std::size_t takes) : takes_(takes), listener_(1, testing::kSmallWindow) {
        thread_ = std::thread([this] {
            peer_ = listener_.Accept();
            char buffer[4096];
            while (read_ < takes_) {
                const auto n = ::read(peer_, buffer, std::min(sizeof buffer, takes_ - read_));
                if (n <= 0) break;
                read_ += static_cast<std::size_t>(n);
            }
        });
    }
    ~StallingServer() {
        thread_.join();
        if (peer_ >= 0) ::close(peer_);
    }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(listener_.Port()); }
    bool Stalled() const { return read_ >= takes_; }
    // What reached the server: read, and waiting in its socket.
    std::size_t Arrived() const {
        int unread = 0;
        ::ioctl(peer_, FIONREAD, &unread);
        return read_ + static_cast<std::size_t>(unread);
    }

private:
    std::size_t takes_;
    testing::LoopbackListener listener_;
    int peer_ = -1;
    std::atomic<std::size_t> read_{0};
    std::thread thread_;
};

TEST_F(Network, ASendToAServerThatStopsTakingIsNotDoneAndCountsOnlyWhatReachedIt) {
    // Without flow control nothing may hold the line: after 2 s it is error 24. With XON/XOFF
    // a stopped line waits as long as the NC does, and STOP ends it. Either way the row counts
    // what reached the server, not what KALD handed over.
    for (const bool flow : {false, true}) {
        SCOPED_TRACE(flow ? "XON/XOFF, STOP" : "no flow control");
        StallingServer server(30 * 1024);
        const fs::path work = folder_.path() / (flow ? "flow" : "none");
        fs::create_directories(work);
        Write(work / "XFRCNF.CNF", "9600\r\n");
        Write(work / "BIG.NC", Program(1 << 20, kOverTheNetwork));
        const std::string journal = (work.parent_path() / (work.filename().string() + ".sqlite3")).string();
        // A line fast enough that the server's 30 KB go in a few seconds at its speed.
        Write(work / "kald.toml", "[machine.mill]\nport = \"" + server.Url() + "\"\nspeed = 115200\nflow = \"" +
                                      (flow ? "xon-xoff" : "none") + "\"\n");
        const std::vector<std::string> args = {"--journal", journal, "--machine", "mill"};
        SessionOptions o;
        o.cwd = work;
        auto& s = Start(args, o);
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        s.SendKeys("2");
        ASSERT_TRUE(s.WaitUntil([&] { return s.Cell(22, 70).chars == U"┛"; })) << s.ScreenText();
        ASSERT_TRUE(Press("\r", [&] { return s.Cell(22, 70).chars != U"┛"; })) << s.ScreenText();
        if (flow) {
            // Once the server has stopped taking, KALD goes on at the line's pace into what the
            // connection still holds; then the operator gives up.
            ASSERT_TRUE(s.WaitUntil([&] { return server.Stalled(); }, 30s)) << s.ScreenText();
            std::this_thread::sleep_for(1s);
            ASSERT_FALSE(s.WaitForExit(10ms)) << s.ScreenText();
            s.SendKeys(kF12);
            ASSERT_TRUE(s.WaitForText("*Break*", 5s)) << s.ScreenText();
            EXPECT_EQ(PressKeysUntilExit(s), 1) << s.ScreenText();
        } else {
            ASSERT_TRUE(s.WaitForText("(ERR=24)", 30s)) << s.ScreenText();
            EXPECT_EQ(PressKeysUntilExit(s), 24) << s.ScreenText();
            EXPECT_TRUE(s.WaitForText("characters of the tape had not left it")) << s.ScreenText();
        }

        const std::string row = Output(std::string(KALD_BINARY) + " journal --json --journal " + journal);
        EXPECT_NE(row.find(flow ? "\"result\":\"break\"" : "\"result\":\"error 24\""), std::string::npos) << row;
        const std::regex bytes(R"("line_bytes":(\d+))");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(row, m, bytes)) << row;
        // While the line still moves, the server's kernel acknowledges what it got a moment
        // late: a break may count as not left what had just reached it, never the reverse.
        const auto counted = std::stoull(m[1].str());
        const auto arrived = server.Arrived();
        EXPECT_LE(counted, arrived) << row;
        EXPECT_LE(arrived - counted, flow ? 1024u : 0u) << row;
    }
}

// The test's own NC behind the server, whose UART takes what its line brings no faster than
// perSecond characters a second: what has reached the NC is what it has read.
class SlowNc {
public:
    explicit SlowNc(double perSecond) : perSecond_(perSecond), thread_([this] { Take(); }) {}
    ~SlowNc() {
        stop_ = true;
        thread_.join();
    }
    const std::string& Line() const { return nc_.SlavePath(); }
    std::size_t Taken() const { return taken_; }
    // Waits until the NC has had the end of a send (its DC4); all it had.
    std::string WaitForEnd(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(mutex_);
                if (!bytes_.empty() && bytes_.back() == '\x14') return bytes_;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    void Take() {
        // A UART's few characters of room, and no more: nothing saved up while the line was idle.
        const double room = std::max(16.0, perSecond_ / 100);
        double credit = 0;
        auto last = std::chrono::steady_clock::now();
        while (!stop_) {
            std::this_thread::sleep_for(2ms);
            const auto now = std::chrono::steady_clock::now();
            credit = std::min(room, credit + std::chrono::duration<double>(now - last).count() * perSecond_);
            last = now;
            char buffer[4096];
            const auto want = std::min(sizeof buffer, static_cast<std::size_t>(credit));
            if (want == 0) continue;
            const auto n = ::read(nc_.MasterFd(), buffer, want);
            if (n <= 0) continue;
            credit -= static_cast<double>(n);
            std::lock_guard lock(mutex_);
            bytes_.append(buffer, static_cast<std::size_t>(n));
            taken_ += static_cast<std::size_t>(n);
        }
    }

    NcPeer nc_;
    const double perSecond_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> taken_{0};
    std::mutex mutex_;
    std::string bytes_;
    std::thread thread_;
};

// A line of 115200 bit/s without flow control, and an NC whose UART takes a little faster than
// that: it has each character about as soon as the server's line can have carried it.
constexpr double kLineRate = 11520;
constexpr double kNcRate = kLineRate * 1.25;
// What the line carries in half a second: what may still be on its way from the server to the
// NC when the send is told done on a busy machine.
constexpr std::size_t kOnItsWay = static_cast<std::size_t>(kLineRate / 2);

TEST_F(Network, ASendIsDoneOnlyOnceTheNcHasTheProgramWhateverTheServerHolds) {
    // The server takes in at once what its line carries for seconds; without flow control the
    // send still keeps to the line's speed, and ends when its line can have carried it all.
    // The large program is more than the server and its line hold: once they are full, the
    // send must not take the wait for them for a line that takes nothing.
    struct Case {
        bool rfc2217;
        std::size_t size;
    };
    for (const Case c : {Case{true, 42 * 1024}, Case{false, 42 * 1024}, Case{true, 360 * 1024}}) {
        SCOPED_TRACE((c.rfc2217 ? "RFC 2217, " : "raw TCP, ") + std::to_string(c.size));
        Write(File("A.NC"), Program(c.size));
        SlowNc nc(kNcRate);
        auto server = Serve(nc.Line());
        Write(File("kald.toml"), "[machine.mill]\nport = \"" + (c.rfc2217 ? server->Rfc2217Url() : server->RawUrl()) +
                                     "\"\nspeed = 115200\n");
        auto& s = Start({"send", "--machine", "mill", "--no-journal", "--quiet", "A.NC"});
        const auto status = s.WaitForExit(120s);
        const std::size_t had = nc.Taken();
        EXPECT_EQ(status, 0) << s.ScreenText();
        const std::string tape = nc.WaitForEnd(30s);
        ASSERT_FALSE(tape.empty());
        EXPECT_EQ(tape.back(), '\x14') << "the NC has the whole send";
        EXPECT_GE(had + kOnItsWay, tape.size()) << "done when the NC had " << had << " of " << tape.size();
    }
}

TEST_F(Network, AQueuedSendOfTheServerIsDoneOnlyOnceTheNcHasTheProgram) {
    Write(File("O0042.NC"), Program(42 * 1024));
    fs::create_directories(File("run"));
    fs::permissions(File("run"), fs::perms::owner_all);
    for (const bool rfc2217 : {true, false}) {
        SCOPED_TRACE(rfc2217 ? "RFC 2217" : "raw TCP");
        SlowNc nc(kNcRate);
        auto server = Serve(nc.Line());
        Write(File("kald.toml"), "[machine.mill]\nport = \"" + (rfc2217 ? server->Rfc2217Url() : server->RawUrl()) +
                                     "\"\nspeed = 115200\n");
        SessionOptions o;
        o.env["XDG_RUNTIME_DIR"] = File("run").string();
        o.env["NOTIFY_SOCKET"] = std::nullopt;
        o.rows = 60;
        o.cols = 200;
        auto& s = Start({"serve", "--no-journal"}, o);
        ASSERT_TRUE(s.WaitForText("kald serve: ready: 1 line")) << s.ScreenText();
        SessionOptions q = o;
        q.program = KALD_BINARY;
        q.args = {"queue", "mill", File("O0042.NC").string()};
        KaldSession queue(q);
        ASSERT_EQ(queue.WaitForExit(), 0) << queue.ScreenText();
        ASSERT_TRUE(s.WaitUntil([&] { return s.ScreenText().find("mill: send done") != std::string::npos; }, 60s))
            << s.ScreenText();
        const std::size_t had = nc.Taken();
        const std::string tape = nc.WaitForEnd(30s);
        ASSERT_FALSE(tape.empty());
        EXPECT_EQ(tape.back(), '\x14');
        EXPECT_GE(had + kOnItsWay, tape.size()) << "done when the NC had " << had << " of " << tape.size();
        EXPECT_EQ(s.ScreenText().find("error 24"), std::string::npos) << s.ScreenText();
        s.Signal(SIGTERM);
        EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    }
}

TEST_F(Network, XonXoffThroughTheServerStopsTheLineAtTheNcsDc3) {
    // A control of 256 characters that works 1000 a second, on a line that carries 1920: it
    // stops the line again and again; at most 10 characters may come after each DC3. Over
    // RFC 2217 ser2net is asked to obey the DC3 itself, and KALD keeps to the line's pace with
    // little on its way to the server's line; ser2net's raw port passes the DC3 on, and KALD
    // holds its output at it.
    const std::string program = Program(6 * 1024, kOverTheNetwork);
    Write(File("A.NC"), program);
    WriteConfig("9600\r\n");
    for (const bool rfc2217 : {true, false}) {
        SCOPED_TRACE(rfc2217 ? "RFC 2217" : "raw TCP");
        const fs::path store = File(rfc2217 ? "nc2217" : "ncraw");
        fs::create_directories(store);
        SessionOptions n;
        n.program = NCSIM_BINARY;
        n.args = {"--pty",   "--xon-xoff", "--buffer", "256",          "--consume", "1000",
                  "--speed", "19200",      "--store",  store.string(), "--once"};
        KaldSession nc(n);
        const std::string line = NcsimLine(nc);
        ASSERT_FALSE(line.empty()) << nc.ScreenText();
        auto server = Serve(line);
        Write(File("kald.toml"), "[machine.lathe]\nport = \"" + (rfc2217 ? server->Rfc2217Url() : server->RawUrl()) +
                                     "\"\nspeed = 19200\nflow = \"xon-xoff\"\n");
        auto& s = Start({"--machine", "lathe", "--no-journal"});
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        s.SendKeys("2");
        ASSERT_TRUE(s.WaitUntil([&] { return s.Cell(22, 70).chars == U"┛"; })) << s.ScreenText();
        s.SendKeys("\r");

        ASSERT_EQ(nc.WaitForExit(60s), 0) << nc.ScreenText() << s.ScreenText() << ReadFile(folder_.path() / "ser2net.log");
        std::string said = nc.ScreenText();
        std::erase(said, '\n');
        const std::regex report(
            R"(stored \S+RECV0001\.NC: .* DC3 sent (\d+) times, at most (\d+) characters? after one)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(said, m, report)) << said;
        EXPECT_GT(std::stoi(m[1].str()), 1);
        EXPECT_LE(std::stoi(m[2].str()), 10) << "the budget after a DC3";
        const std::string stored = StoredFromTape(program);
        EXPECT_TRUE(ReadFile(store / "RECV0001.NC") == stored.substr(0, stored.size() - 1));
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        s.SendKeys("4");
        EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    }
}

}  // namespace
}  // namespace kald::e2e
