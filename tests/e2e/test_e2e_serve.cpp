// kald serve with the real binaries: the server, its stations and kald queue, against
// simulated NCs on local pseudo-terminals, behind a real ser2net and on raw TCP.

#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "serve_fixture.h"
#include "ser2net.h"
#include "serve/queue_socket.h"
#include "serve/recording.h"
#include "base/sha256.h"
#include "support/postgres_server.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;

bool Alive(int pid) { return kill(pid, 0) == 0; }

// The processes other than the NC that hold the line's device open.
std::set<int> Holders(const std::string& device, int nc) {
    std::set<int> pids;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == nc) continue;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", ec))
            if (fs::read_symlink(fd.path(), ec) == device) pids.insert(std::stoi(name));
    }
    return pids;
}

TEST_F(Serve, FourLinesLocalRfc2217AndRawTcpAllReceiveTakeQueuedSendsAndEndTheOrderlyWay) {
    if (!Ser2net::Binary()) GTEST_SKIP() << "ser2net is not installed (Debian: apt-get install ser2net)";
    const std::string a = LineOf(Nc(1001)), b = LineOf(Nc(1002)), c = LineOf(Nc(1003)),
                      d = LineOf(Nc(1004, {"--tcp-listen", "0"}));
    ASSERT_FALSE(a.empty() || b.empty() || c.empty() || d.empty());
    Ser2net ser2net(folder_.path(), c);
    Config({{"lathe", a}, {"mill", b}, {"press", ser2net.Rfc2217Url()}, {"saw", d}});
    Write(Path("O0777.NC"), StoredFromTape(Program(777)));

    auto& s = StartServer();
    ASSERT_TRUE(Shown("kald serve: ready: 4 lines")) << s.ScreenText();
    const struct {
        const char* name;
        int number;
    } lines[] = {{"lathe", 1001}, {"mill", 1002}, {"press", 1003}, {"saw", 1004}};
    for (const auto& line : lines) {
        SCOPED_TRACE(line.name);
        const std::string file = std::string(line.name) + "/O" + std::to_string(line.number) + ".NC";
        EXPECT_TRUE(Stored(file, StoredFromTape(Program(line.number)))) << s.ScreenText();
    }
    // Each line is idle again once its port listens for the next punch.
    const auto everyIdle = [&](const std::string& list) {
        for (const auto& line : lines)
            if (list.find(std::string(line.name) + "  idle since ") == std::string::npos) return false;
        return true;
    };
    ASSERT_TRUE(server_->WaitUntil([&] { return everyIdle(Queue({"--list"}).second); })) << Queue({"--list"}).second;
    EXPECT_EQ(Queue({"--list"}).first, 0);

    const auto [queued, said] = Queue({"mill", "O0777.NC"});
    EXPECT_EQ(queued, 0) << said;
    EXPECT_NE(said.find("queued O0777.NC for mill as #1"), std::string::npos) << said;
    EXPECT_TRUE(ncs_[1]->WaitForText("stored ")) << ncs_[1]->ScreenText() << s.ScreenText();
    EXPECT_TRUE(Shown("mill: send done: O0777.NC")) << s.ScreenText();
    // The NC stores the tape as it came: without the end-of-file mark of a file on the PC.
    std::string tape = StoredFromTape(Program(777));
    tape.pop_back();
    EXPECT_EQ(ReadFile(Path("nc1002/RECV0001.NC")), tape);

    std::vector<int> stations;
    for (const auto& line : lines) stations.push_back(Started(line.name).at(0));
    s.Signal(SIGTERM);
    EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    EXPECT_TRUE(s.WaitForText("kald serve: ended: every station has ended")) << s.ScreenText();
    for (int pid : stations) EXPECT_FALSE(Alive(pid)) << pid;
    // Every line given back: each NC saw its PC close it, and the queue's socket is gone.
    for (std::size_t i : {0u, 1u, 3u}) EXPECT_TRUE(ncs_[i]->WaitForText("the PC closed the line")) << ncs_[i]->ScreenText();
    EXPECT_EQ(Holders(a, ncs_[0]->Pid()), std::set<int>{});
    EXPECT_FALSE(fs::exists(Runtime() / "kald" / "serve.socket"));
}

TEST_F(Serve, ALineWhoseDeviceGoesIsDownAndBackWhileTheOtherGoesOn) {
    const fs::path link = Path("ttyLATHE");
    fs::create_symlink(LineOf(Nc(1001)), link);
    const std::string mill = LineOf(Nc(1002, {}, 600000));
    Config({{"lathe", link.string()}, {"mill", mill}});
    auto& s = StartServer();
    ASSERT_TRUE(Shown("kald serve: ready: 2 lines: 2 idle")) << s.ScreenText();
    ASSERT_TRUE(Stored("lathe/O1001.NC", StoredFromTape(Program(1001)))) << s.ScreenText();

    // The lathe's device goes: its NC and its pseudo-terminal end, and its name with them.
    fs::remove(link);
    ncs_[0].reset();
    ASSERT_TRUE(Shown("lathe: down")) << s.ScreenText();
    ASSERT_TRUE(Shown("lathe: restart: again in 2 s")) << s.ScreenText();
    const auto [listed, list] = Queue({"--list"});
    EXPECT_NE(list.find("lathe  down since"), std::string::npos) << list;
    EXPECT_NE(list.find("mill  idle since"), std::string::npos) << list;

    // And comes back under the same name; the lathe's second punch keeps the first as a backup.
    fs::create_symlink(LineOf(Nc(1001)), link);
    ASSERT_TRUE(server_->WaitUntil([&] { return Started("lathe").size() >= 3; }, 30s)) << s.ScreenText();
    EXPECT_TRUE(Stored("lathe/O1001.NC.~1~", StoredFromTape(Program(1001)))) << s.ScreenText();
    EXPECT_EQ(Started("mill").size(), 1u) << s.ScreenText();
    EXPECT_EQ(s.ScreenText().find("mill: down"), std::string::npos) << s.ScreenText();
}

TEST_F(Serve, SighupStartsANewMachineAndEndsARemovedOneLeavingTheUnchangedAlone) {
    const std::string a = LineOf(Nc(1001, {}, 600000)), b = LineOf(Nc(1002, {}, 600000)),
                      c = LineOf(Nc(1003));
    Config({{"lathe", a}, {"mill", b}});
    auto& s = StartServer();
    ASSERT_TRUE(Shown("kald serve: ready: 2 lines: 2 idle")) << s.ScreenText();
    const int lathe = Started("lathe").at(0), mill = Started("mill").at(0);

    Config({{"lathe", a}, {"press", c}});
    s.Signal(SIGHUP);
    ASSERT_TRUE(Shown("mill: ended: removed")) << s.ScreenText();
    ASSERT_TRUE(Stored("press/O1003.NC", StoredFromTape(Program(1003)))) << s.ScreenText();
    EXPECT_FALSE(Alive(mill));
    EXPECT_EQ(Holders(b, ncs_[1]->Pid()), std::set<int>{});
    EXPECT_EQ(Holders(a, ncs_[0]->Pid()), std::set<int>{lathe});
    EXPECT_EQ(Started("lathe"), std::vector<int>{lathe});
    EXPECT_TRUE(Alive(lathe));

    // A file the server cannot take leaves every line as it was.
    Write(Path("kald.toml"), "[machine.lathe]\nspeed = 1\n");
    s.Signal(SIGHUP);
    ASSERT_TRUE(Shown("kald serve: reload refused: the lines go on as they were")) << s.ScreenText();
    const auto [listed, list] = Queue({"--list"});
    EXPECT_NE(list.find("lathe  idle"), std::string::npos) << list;
    EXPECT_NE(list.find("press  idle"), std::string::npos) << list;
}

// A punch of some 8 s at 9600 bit/s: long enough to be under way when the server is told.
constexpr int kLongPunch = 300;

TEST_F(Serve, SighupLeavesAReceptionUnderWayToEndBeforeItsChangedLineStartsAgain) {
    const std::string a = LineOf(Nc(1001, {}, 1500, kLongPunch));
    Config({{"lathe", a}});
    auto& s = StartServer();
    ASSERT_TRUE(Shown("lathe: receiving")) << s.ScreenText();
    Config({{"lathe", a}}, "leader = 50\n");
    s.Signal(SIGHUP);
    ASSERT_TRUE(Shown("lathe: to be restarted: once the transfer under way has ended")) << s.ScreenText();
    EXPECT_EQ(Started("lathe").size(), 1u);
    EXPECT_TRUE(Stored("lathe/O1001.NC", StoredFromTape(Program(1001, kLongPunch)))) << s.ScreenText();
    EXPECT_TRUE(server_->WaitUntil([&] { return Started("lathe").size() == 2; })) << s.ScreenText();
}

// SIGTERM in the middle of a punch: the station records it as ended by the signal, and what
// came is kept under a name that is no program's.
TEST_F(Serve, SigtermDuringAReceptionKeepsWhatCameAsFailedAndTheJournalSaysSo) {
    Config({{"lathe", LineOf(Nc(1001, {}, 1500, kLongPunch))}});
    auto& s = StartServer({"--journal", Path("journal.sqlite3").string()});
    ASSERT_TRUE(Shown("lathe: receiving")) << s.ScreenText();
    // A leader and a "%" alone are no program, and nothing would be kept of them.
    ASSERT_TRUE(s.WaitUntil([&] {
        for (const auto& entry : fs::directory_iterator(Path("lathe")))
            if (serve::IsRecordingName(entry.path().filename().string()) && serve::HoldsProgram(ReadFile(entry.path())))
                return true;
        return false;
    })) << s.ScreenText();
    s.Signal(SIGTERM);
    EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(Path("lathe"))) kept.push_back(entry.path().filename().string());
    ASSERT_EQ(kept.size(), 1u) << s.ScreenText();
    EXPECT_EQ(kept[0].rfind("FAILED-", 0), 0u) << kept[0];
    KaldSession journal(In(KALD_BINARY, {"journal", "--json", "--journal", Path("journal.sqlite3").string()}));
    EXPECT_EQ(journal.WaitForExit(), 0);
    EXPECT_NE(journal.ScreenText().find("signal 15"), std::string::npos) << journal.ScreenText();
}

// A station that dies in the middle of a send leaves it to the next one: the queue is the
// server's, and only a send that ended leaves it.
TEST_F(Serve, WhatAStationThatDiedHadNotSentIsSentByTheNext) {
    Config({{"lathe", LineOf(Nc(1001, {"--xon-xoff", "--pause-after", "200", "--pause-ms", "600000"}, 600000))}},
           "flow = \"xon-xoff\"\n");
    Write(Path("O0777.NC"), StoredFromTape(Program(777, kLongPunch)));
    auto& s = StartServer();
    ASSERT_TRUE(Shown("kald serve: ready: 1 line")) << s.ScreenText();
    ASSERT_EQ(Queue({"lathe", "O0777.NC"}).first, 0);
    ASSERT_TRUE(Shown("lathe: sending")) << s.ScreenText();
    kill(Started("lathe").at(0), SIGKILL);
    ASSERT_TRUE(Shown("lathe: down: the station ended by signal 9 (Killed); again in 1 s")) << s.ScreenText();
    ASSERT_TRUE(server_->WaitUntil([&] { return Started("lathe").size() == 2; })) << s.ScreenText();
    const auto sending = [&] {
        const std::string text = s.ScreenText();
        return text.find("lathe: sending", text.find("lathe: sending") + 1) != std::string::npos;
    };
    EXPECT_TRUE(server_->WaitUntil(sending)) << s.ScreenText();
    const std::string listed = Queue({"--list"}).second;
    EXPECT_NE(listed.find("  #1 O0777.NC"), std::string::npos) << listed << s.ScreenText();
}

TEST_F(Serve, KaldQueuePausesResumesAndCancelsTheSendsOfALine) {
    // A control that works its buffer at 300 characters a second holds the send for long
    // enough, by XON/XOFF.
    Config({{"lathe", LineOf(Nc(1001, {"--xon-xoff", "--consume", "300"}, 600000))}}, "flow = \"xon-xoff\"\n");
    Write(Path("O0777.NC"), StoredFromTape(Program(777, kLongPunch)));
    Write(Path("O0888.NC"), StoredFromTape(Program(888)));
    auto& s = StartServer();
    ASSERT_TRUE(Shown("kald serve: ready: 1 line")) << s.ScreenText();
    ASSERT_EQ(Queue({"lathe", "O0777.NC"}).first, 0);
    ASSERT_EQ(Queue({"lathe", "O0888.NC"}).first, 0);
    ASSERT_TRUE(Shown("lathe: sending")) << s.ScreenText();
    const auto listed = [&](const std::string& text) {
        return server_->WaitUntil([&] { return Queue({"--list"}).second.find(text) != std::string::npos; });
    };

    EXPECT_EQ(Queue({"--pause", "lathe"}).first, 0);
    EXPECT_TRUE(listed("(paused by operator)")) << Queue({"--list"}).second;
    EXPECT_EQ(Queue({"--cancel", "lathe", "--id", "2"}).first, 0);
    EXPECT_TRUE(Shown("lathe: send cancelled: O0888.NC")) << s.ScreenText();
    EXPECT_NE(Queue({"--list"}).second.find("lathe  paused"), std::string::npos);
    EXPECT_EQ(Queue({"--list"}).second.find("#2"), std::string::npos);
    EXPECT_EQ(Queue({"--resume", "lathe"}).first, 0);
    EXPECT_TRUE(listed("lathe  sending")) << Queue({"--list"}).second;
    EXPECT_EQ(Queue({"--cancel", "lathe"}).first, 0);
    EXPECT_TRUE(Shown("lathe: send cancelled: O0777.NC")) << s.ScreenText();
    EXPECT_TRUE(listed("lathe  idle")) << Queue({"--list"}).second;
    EXPECT_EQ(Queue({"--list"}).second.find("#1"), std::string::npos);
}

TEST_F(Serve, ASendQueuedWhileItsLineIsDownGoesOnceTheLineIsBack) {
    const fs::path link = Path("ttyLATHE");
    Config({{"lathe", link.string()}});
    Write(Path("O0777.NC"), StoredFromTape(Program(777)));
    auto& s = StartServer();
    ASSERT_TRUE(Shown("lathe: restart: again in 1 s")) << s.ScreenText();
    const auto [queued, said] = Queue({"lathe", "O0777.NC"});
    ASSERT_EQ(queued, 0) << said;
    EXPECT_NE(Queue({"--list"}).second.find("  #1 O0777.NC  " + Path("O0777.NC").string()), std::string::npos);

    fs::create_symlink(LineOf(Nc(1001, {}, 600000)), link);
    ASSERT_TRUE(Shown("lathe: send done: O0777.NC")) << s.ScreenText();
    EXPECT_TRUE(ncs_[0]->WaitForText("stored ")) << ncs_[0]->ScreenText();
    EXPECT_EQ(Queue({"--list"}).second.find("#1"), std::string::npos);
}

// Under systemd (Type=notify) the server says when it is ready, keeps its lines' states as the
// status, pings the watchdog at half the interval the unit gives, and says when it stops.
TEST_F(Serve, TellsSystemdWhenItIsReadyItsStatusAndPingsTheWatchdog) {
    const fs::path socketPath = Path("notify");
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const auto next = [fd] {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(kWait.count())) <= 0) return std::string("(nothing)");
        char text[4096];
        const auto n = recv(fd, text, sizeof text, 0);
        return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    };

    Config({{"lathe", LineOf(Nc(1001, {}, 600000))}, {"mill", Path("none").string()}});
    auto o = In(KALD_BINARY, {"serve", "--no-journal"});
    o.env["NOTIFY_SOCKET"] = socketPath.string();
    o.env["WATCHDOG_USEC"] = "400000";
    KaldSession s(o);
    std::vector<std::string> told;
    for (int i = 0; i < 40 && std::count(told.begin(), told.end(), "WATCHDOG=1") < 4; ++i) told.push_back(next());
    const auto saying = [&](const std::string& text) {
        return std::find_if(told.begin(), told.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; });
    };
    ASSERT_NE(saying("READY=1"), told.end()) << s.ScreenText();
    EXPECT_EQ(saying("READY=1")->rfind("READY=1\nSTATUS=2 lines: ", 0), 0u);
    EXPECT_NE(saying("STATUS=2 lines: 1 idle, 1 down"), told.end()) << s.ScreenText();
    EXPECT_EQ(std::count(told.begin(), told.end(), "WATCHDOG=1"), 4);
    s.Signal(SIGTERM);
    std::string message;
    for (int i = 0; i < 40 && message != "STOPPING=1"; ++i) message = next();
    EXPECT_EQ(message, "STOPPING=1");
    EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    close(fd);
}

TEST_F(Serve, WhatTheServerOrItsQueueCannotDoIsRefusedWithTheReason) {
    EXPECT_EQ(Queue({"--list"}).first, 69);
    Config({{"lathe", LineOf(Nc(1001, {}, 600000))}});
    auto& s = StartServer();
    ASSERT_TRUE(Shown("kald serve: ready: 1 line")) << s.ScreenText();
    struct stat folder {};
    ASSERT_EQ(stat((Runtime() / "kald").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    const struct {
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {{"mill", "nc1001.txt"}, 1, "kald queue: no machine mill is served"},
        {{"lathe", "missing.NC"}, 1, "missing.NC: cannot be read: No such file or directory"},
        {{"lathe", "."}, 1, ": cannot be sent: not a regular file"},
        {{"--cancel", "lathe", "--id", "9"}, 1, "no send #9 on lathe"},
        {{"--pause", "mill"}, 1, "no machine mill is served"},
        {{"--pause", "lathe"}, 1, "kald queue: nothing is being sent on lathe"},
        {{"--resume", "lathe"}, 1, "kald queue: nothing to resume on lathe"},
        {{"--cancel", "lathe"}, 1, "kald queue: nothing is being sent on lathe"},
        {{"lathe"}, 2, "queue needs NAME FILE"},
        {{"--list", "lathe"}, 2, "queue --list takes no FILE"},
        {{"--id", "3", "--pause", "lathe"}, 2, "--id goes with --cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto [status, said] = Queue(c.args);
        EXPECT_EQ(status, c.status) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    // A request of the wrong shape, as any program of the user may write one, is answered with
    // why; the server and its line go on.
    const std::string socket = (Runtime() / "kald/serve.socket").string();
    for (const char* bad : {R"({"op":5})", R"({"op":"queue","machine":"lathe","path":5})",
                            R"({"op":"queue","machine":["lathe"]})", R"({"op":"cancel","machine":"lathe","id":"1"})",
                            "{\"op\":"}) {
        SCOPED_TRACE(bad);
        std::string why;
        const auto answer = serve::AskServer(socket, bad, &why);
        ASSERT_TRUE(answer) << why << s.ScreenText();
        const auto j = nlohmann::json::parse(*answer, nullptr, false);
        EXPECT_EQ(j.value("ok", true), false) << *answer;
        EXPECT_NE(j.value("error", "").find("a request not understood: "), std::string::npos) << *answer;
    }
    const auto listed = Queue({"--list"});
    EXPECT_EQ(listed.first, 0) << s.ScreenText();
    EXPECT_NE(listed.second.find("lathe  idle"), std::string::npos) << listed.second;
    // What the server cannot serve ends it at once, with the reason: a second server of the
    // same user would fight the first for its ports.
    Write(Path("bad.toml"), "[machine.a]\nbaud = 9600\n");
    const struct {
        std::vector<std::string> args;
        std::string said;
    } refused[] = {
        {{}, "kald serve: not started: " + (Runtime() / "kald/serve.socket").string() + ": another kald serve answers there"},
        {{"--config", "none.toml"}, "none.toml: cannot be read: No such file or directory"},
        {{"--config", "bad.toml"}, "bad.toml:2: machine.a.baud: not a key of a machine"},
        {{"mill"}, "mill: not served: " + Path("kald.toml").string() + " has no [machine.mill]"},
    };
    for (const auto& r : refused) {
        std::vector<std::string> args = {"serve", "--no-journal"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        KaldSession other(In(KALD_BINARY, args));
        EXPECT_EQ(other.WaitForExit(), 2) << other.ScreenText();
        EXPECT_NE(other.ScreenText().find(r.said), std::string::npos) << other.ScreenText();
    }
}

}  // namespace
}  // namespace kald::e2e

namespace kald::e2e {
namespace {

// Two servers that write one PostgreSQL journal: the web view of the one shows the other's line
// beside its own, each with its server's name, and follows the other's changes as it writes
// them: a transfer, a line removed and one added, and the server's end.
TEST_F(Serve, TheWebViewShowsTheLinesOfEveryServerThatWritesTheSameDatabase) {
    constexpr const char* kToken = "a-token-of-the-hall-one";
    std::unique_ptr<testing::PostgresServer> db;
    try {
        db = std::make_unique<testing::PostgresServer>();
    } catch (const std::exception& e) {
        FAIL() << "PostgreSQL cannot be started: " << e.what();
    }
    const auto shop = [&](const fs::path& folder, const std::string& server, const std::string& machine,
                          const std::string& port, const std::string& more = {}) {
        fs::create_directories(folder / "run");
        fs::permissions(folder / "run", fs::perms::owner_all);
        Write(folder / "kald.toml", "journal = \"" + db->Url() + "\"\n[serve]\nserver = \"" + server + "\"\n" + more + "[machine." +
                                        machine + "]\nport = \"" + port + "\"\n");
        SessionOptions o = In(KALD_BINARY, {"serve"});
        o.cwd = folder;
        o.env["XDG_RUNTIME_DIR"] = (folder / "run").string();
        o.env["XDG_STATE_HOME"] = (folder / "state").string();
        return o;
    };
    const std::string lathe = LineOf(Nc(1001, {}, 600000));
    // The mill's NC punches a program long enough to be seen under way.
    const std::string mill = LineOf(Nc(2002, {}, 3000, 400));
    SessionOptions one = shop(Path("hall-1"), "hall-1", "lathe", lathe, "token = \"" + std::string(kToken) + "\"\n");
    one.args.insert(one.args.end(), {"--http", "127.0.0.1:0"});
    KaldSession first(one);
    KaldSession second(shop(Path("hall-2"), "hall-2", "mill", mill));
    ASSERT_TRUE(first.WaitForText("kald serve: ready: 1 line")) << first.ScreenText();
    ASSERT_TRUE(second.WaitForText("kald serve: ready: 1 line")) << second.ScreenText();
    std::smatch m;
    const std::string screen = first.ScreenText();
    ASSERT_TRUE(std::regex_search(screen, m, std::regex(R"(web view: http://127\.0\.0\.1:(\d+)/)"))) << screen;
    httplib::Client view("127.0.0.1", std::stoi(m[1].str()));

    nlohmann::json lines;
    // Whether the view shows the machine of that server as the test wants it.
    const auto shows = [&](const std::string& server, const std::string& machine,
                           const std::function<bool(const nlohmann::json&)>& wanted) {
        return first.WaitUntil([&] {
            const auto res = view.Get("/api/lines");
            if (!res || res->status != 200) return false;
            lines = nlohmann::json::parse(res->body, nullptr, false);
            for (const auto& line : lines)
                if (line.value("server", "") == server && line.value("name", "") == machine && wanted(line)) return true;
            return false;
        });
    };
    const auto state = [](const std::string& s) { return [s](const nlohmann::json& l) { return l.value("state", "") == s; }; };
    EXPECT_TRUE(shows("hall-1", "lathe", [](const nlohmann::json& l) { return l.value("here", false) && l.value("state", "") == "idle"; }))
        << lines.dump();
    EXPECT_TRUE(shows("hall-2", "mill", [](const nlohmann::json& l) { return !l.value("here", true) && !l.value("stale", true); }))
        << lines.dump();
    EXPECT_TRUE(shows("hall-2", "mill", [](const nlohmann::json& l) {
        return l.value("state", "") == "receiving" && l.value("bytes", 0) > 0;
    })) << lines.dump();
    EXPECT_TRUE(second.WaitForText("mill: received", std::chrono::seconds(60))) << second.ScreenText();
    EXPECT_TRUE(shows("hall-2", "mill", state("idle"))) << lines.dump();
    // Another server's line is shown, not worked from here, even with this server's token.
    const auto refused = view.Post("/api/lines/mill/pause", {{"Authorization", "Bearer " + std::string(kToken)}}, "",
                                   "text/plain");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404) << refused->body;
    // This server's own idle line has nothing to pause, resume or cancel.
    for (const char* action : {"pause", "resume", "cancel"}) {
        const auto idle = view.Post("/api/lines/lathe/" + std::string(action),
                                    {{"Authorization", "Bearer " + std::string(kToken)}}, "", "text/plain");
        ASSERT_TRUE(idle);
        EXPECT_EQ(idle->status, 409) << action << ": " << idle->body;
    }
    // The stations were handed the journal's URL over their channels: no command line of the
    // server's holds it (any local user reads them in ps).
    for (KaldSession* server : {&first, &second}) {
        const std::string text = server->ScreenText();
        const std::regex started(R"(: started: pid (\d+))");
        int stations = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), started), end; it != end; ++it, ++stations) {
            const std::string cmdline = ReadFile("/proc/" + (*it)[1].str() + "/cmdline");
            ASSERT_FALSE(cmdline.empty()) << (*it)[1].str();
            EXPECT_EQ(cmdline.find("postgresql:"), std::string::npos) << cmdline;
            EXPECT_EQ(cmdline.find(db->Url()), std::string::npos) << cmdline;
        }
        EXPECT_GT(stations, 0) << text;
    }

    // The mill's line is given another name: the one removed is no longer shown, the new one is.
    shop(Path("hall-2"), "hall-2", "drill", mill);
    second.Signal(SIGHUP);
    EXPECT_TRUE(shows("hall-2", "drill", state("idle"))) << lines.dump();
    EXPECT_TRUE(first.WaitUntil([&] {
        const auto res = view.Get("/api/lines");
        return res && res->body.find(R"("name":"mill")") == std::string::npos;
    })) << lines.dump();

    second.Signal(SIGTERM);
    EXPECT_EQ(second.WaitForExit(), 0) << second.ScreenText();
    EXPECT_TRUE(shows("hall-2", "drill", state("gone"))) << lines.dump();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit(), 0) << first.ScreenText();
}

// A program has one SHA-256 wherever it is counted: the reception that filed it, the send of
// the file it made and the version the view keeps all count it up to its end-of-file byte,
// so the view names the version a machine was sent, and shows no end-of-file byte as text.
TEST_F(Serve, TheWebViewNamesTheVersionSentOfAProgramReceivedAndSentBack) {
    Config({{"lathe", LineOf(Nc(1001))}});
    auto& s = StartServer({"--journal", Path("journal.sqlite3").string(), "--http", "127.0.0.1:0"});
    ASSERT_TRUE(Shown("kald serve: ready: 1 line")) << s.ScreenText();
    const std::string stored = StoredFromTape(Program(1001));
    ASSERT_EQ(stored.back(), '\x1A');
    ASSERT_TRUE(Stored("lathe/O1001.NC", stored)) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntil([&] { return Queue({"--list"}).second.find("lathe  idle since ") != std::string::npos; }));
    const auto [queued, said] = Queue({"lathe", "lathe/O1001.NC"});
    ASSERT_EQ(queued, 0) << said;
    ASSERT_TRUE(Shown("lathe: send done: O1001.NC")) << s.ScreenText();

    const auto view = View();
    ASSERT_TRUE(view) << s.ScreenText();
    nlohmann::json program;
    // The send's row is written as the send ends; the view reads it from the journal.
    ASSERT_TRUE(s.WaitUntil([&] {
        const auto res = view->Get("/api/programs/lathe/O1001.NC");
        if (!res || res->status != 200) return false;
        program = nlohmann::json::parse(res->body, nullptr, false);
        return program.is_object() && program["sends"].size() == 1 && program["sends"][0].value("result", "") == "done";
    })) << program.dump();
    const std::string content = stored.substr(0, stored.size() - 1);
    EXPECT_EQ(program["sends"][0]["version"], "O1001.NC") << program.dump();
    EXPECT_EQ(program["sends"][0]["sha256"], program["sha256"]) << program.dump();
    EXPECT_EQ(program["text"], content);
    const auto raw = view->Get("/api/programs/lathe/O1001.NC/raw");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->body, stored) << "the file itself goes as it is kept";
}

// Who queued each send is the journal's to say: the local user of kald queue, as the kernel
// names the socket's peer whatever its request claims, and the view's user its token names.
TEST_F(Serve, TheJournalNamesWhoQueuedEachSend) {
    auto& nc = Nc(1001, {}, 600000);
    const std::string aiko = "aikos-token-of-the-night-shift";
    Write(Path("kald.toml"), "[machine.lathe]\nport = \"" + LineOf(nc) + "\"\n\n[serve]\ntoken = \"the-admins-own-token\"\n\n"
                             "[users.aiko]\nrole = \"operator\"\ntoken-sha256 = \"" + Sha256Hex(aiko) + "\"\n");
    fs::permissions(Path("kald.toml"), fs::perms::owner_read | fs::perms::owner_write);
    for (int n : {777, 888}) Write(Path("O0" + std::to_string(n) + ".NC"), StoredFromTape(Program(n)));
    auto& s = StartServer({"--journal", Path("journal.sqlite3").string(), "--http", "127.0.0.1:0"});
    ASSERT_TRUE(Shown("kald serve: ready: 1 line")) << s.ScreenText();
    const passwd* me = getpwuid(geteuid());
    ASSERT_TRUE(me);

    ASSERT_EQ(Queue({"lathe", "O0777.NC"}).first, 0);
    ASSERT_TRUE(Shown("lathe: send done: O0777.NC")) << s.ScreenText();
    std::string why;
    const auto claimed = serve::AskServer((Runtime() / "kald/serve.socket").string(),
                                          R"({"op":"queue","machine":"lathe","by":"mallory","path":")" +
                                              Path("O0888.NC").string() + "\"}",
                                          &why);
    ASSERT_TRUE(claimed) << why;
    ASSERT_TRUE(Shown("lathe: send done: O0888.NC")) << s.ScreenText();
    const auto view = View();
    ASSERT_TRUE(view) << s.ScreenText();
    const auto queued = view->Post("/api/lines/lathe/queue?name=O0999.NC", {{"Authorization", "Bearer " + aiko}},
                                   StoredFromTape(Program(999)), "application/octet-stream");
    ASSERT_TRUE(queued);
    ASSERT_EQ(queued->status, 202) << queued->body;
    ASSERT_TRUE(Shown("lathe: send done: O0999.NC")) << s.ScreenText();

    std::map<std::string, std::string> by;
    ASSERT_TRUE(s.WaitUntil([&] {
        const auto res = view->Get("/api/journal");
        const auto page = res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
        by.clear();
        for (const auto& row : page.is_object() ? page["rows"] : nlohmann::json::array())
            if (row.value("result", "") == "done") by[row.value("dos_name", "")] = row["by"].is_string() ? row["by"] : "";
        return by.size() == 3;
    })) << s.ScreenText();
    EXPECT_EQ(by, (std::map<std::string, std::string>{{"O0777.NC", me->pw_name}, {"O0888.NC", me->pw_name}, {"O0999.NC", "aiko"}}));
    EXPECT_NE(s.ScreenText().find("queued: O0999.NC as #3 by aiko"), std::string::npos) << s.ScreenText();
}

// A link in a machine's folder leads out of it: neither the view nor a control's request
// follows it, to kald.toml and its token or anywhere else.
TEST_F(Serve, ALinkInAMachinesFolderIsNoProgramForTheViewOrARequest) {
    constexpr const char* kToken = "the-token-of-the-shop";
    const fs::path store = Path("nc7777");
    fs::create_directories(store);
    ncs_.push_back(
        std::make_unique<KaldSession>(In(NCSIM_BINARY, {"--request", "7777", "--request", "DIRLIST", "--once",
                                                        "--punch-delay", "1500", "--store", store.string()})));
    const std::string line = LineOf(*ncs_.back());
    ASSERT_FALSE(line.empty());
    Write(Path("kald.toml"),
          "[serve]\ntoken = \"" + std::string(kToken) + "\"\n[machine.lathe]\nport = \"" + line + "\"\n");
    fs::create_directories(Path("lathe"));
    fs::create_symlink("../kald.toml", Path("lathe/O7777.NC"));

    auto& s = StartServer({"--http", "127.0.0.1:0"});
    ASSERT_TRUE(Shown("kald serve: ready: 1 line")) << s.ScreenText();
    const auto view = View();
    ASSERT_TRUE(view) << s.ScreenText();
    for (const char* path : {"/api/programs/lathe/O7777.NC", "/api/programs/lathe/O7777.NC/raw",
                             "/api/programs/lathe/O7777.NC/raw?version=O7777.NC"}) {
        const auto res = view->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body.find(kToken), std::string::npos) << path;
    }

    ASSERT_EQ(ncs_.back()->WaitForExit(), 0) << ncs_.back()->ScreenText() << s.ScreenText();
    EXPECT_EQ(ReadFile(store / "RECV0001.NC"), "%\r\nO9999(O7777-NOT-FOUND)\r\nM30\r\n%\r\n");
    EXPECT_EQ(ReadFile(store / "RECV0002.NC"), "%\r\nO9999(DIRLIST,0,PROGRAMS)\r\nM30\r\n%\r\n");
}

}  // namespace
}  // namespace kald::e2e
