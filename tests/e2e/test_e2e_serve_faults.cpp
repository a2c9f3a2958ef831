// kald serve when something goes wrong under it: a station killed in a transfer, the server
// ended with sends queued, a folder that is full, a limit on a file's size. The real binaries,
// against kald-ncsim on local pseudo-terminals.

#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "journal/store.h"
#include "serve/recording.h"
#include "serve_fixture.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program of about `size` bytes as the NC holds it.
std::string ProgramOfSize(int number, std::size_t size) {
    std::string text = "%\nO" + std::to_string(number) + "(SIZE " + std::to_string(size) + ")\n";
    for (int n = 1; text.size() < size; ++n)
        text += "N" + std::to_string(n) + "G01X" + std::to_string(n * number % 997) + ".25Y" +
                std::to_string(n % 311) + ".5F300\n";
    return text + "M30\n%\n";
}

// More than a pseudo-terminal holds (some 64 KB): a send of it to an NC that takes nothing is
// still under way, not all handed over.
constexpr std::size_t kPastTheLine = 160 * 1024;

// The journal's rows, each "dos_name|host_path|result" (a row not ended: "<open>").
std::vector<std::string> Rows(const fs::path& db) {
    std::vector<std::string> rows;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT dos_name, host_path, result FROM transfers ORDER BY id", -1, &stmt,
                               nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                std::string row;
                for (int c = 0; c < 3; ++c) {
                    const auto* text = sqlite3_column_text(stmt, c);
                    row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "<open>");
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return rows;
}

std::vector<fs::path> Matching(const fs::path& folder, const std::function<bool(const std::string&)>& wanted) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (wanted(it->path().filename().string())) found.push_back(it->path());
    std::sort(found.begin(), found.end());
    return found;
}
std::vector<fs::path> Failed(const fs::path& folder) {
    return Matching(folder, [](const std::string& leaf) { return leaf.rfind("FAILED-", 0) == 0; });
}
std::vector<fs::path> Recordings(const fs::path& folder) {
    return Matching(folder, [](const std::string& leaf) { return serve::IsRecordingName(leaf); });
}

// What the process has written, in bytes, and whether it sleeps in a poll.
std::int64_t Written(int pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}
bool Waiting(int pid) { return ReadFile("/proc/" + std::to_string(pid) + "/wchan").find("poll") != std::string::npos; }

class ServeFaults : public Serve {
protected:
    fs::path Journal() const { return Path("journal.db"); }

    // kald-ncsim on a line of its own, storing what it receives in nc/; the line it is on.
    std::string Nc(std::vector<std::string> args) {
        fs::create_directories(Path("nc"));
        args.insert(args.end(), {"--store", Path("nc").string()});
        nc_ = std::make_unique<KaldSession>(In(NCSIM_BINARY, args));
        return NcsimLine(*nc_);
    }
    // One machine, m, on the port, its folder m/.
    void Config(const std::string& port, const std::string& more = {}) const { Serve::Config({{"m", port}}, more); }
    KaldSession& StartServer() { return Serve::StartServer({"--journal", Journal().string()}); }
    // The pid of m's station the server started last.
    int StationPid() const {
        const auto pids = Started("m");
        return pids.empty() ? -1 : pids.back();
    }
    // Whether the NC has stored a file holding exactly the tape.
    bool NcStored(const std::string& tape) const {
        for (const fs::path& file : Matching(Path("nc"), [](const std::string&) { return true; }))
            if (ReadFile(file) == tape) return true;
        return false;
    }

    std::unique_ptr<KaldSession> nc_;
};

TEST_F(ServeFaults, AStationKilledInAReceptionLeavesWhatItRecordedAsFailedWithItsRowClosed) {
    const std::string program = ProgramOfSize(4100, 41 * 1024);
    Write(Path("punch.txt"), program);
    const std::string line = Nc({"--punch", Path("punch.txt").string(), "--punch-delay", "1500", "--speed", "38400"});
    ASSERT_FALSE(line.empty());
    Config(line, "speed = 38400\n");
    auto& s = StartServer();
    ASSERT_TRUE(s.WaitForText("m: receiving")) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntil([&] {
        const auto recordings = Recordings(Path("m"));
        std::error_code ec;
        return recordings.size() == 1 && fs::file_size(recordings[0], ec) >= 10 * 1024;
    })) << s.ScreenText();
    const int killed = StationPid();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(kill(killed, SIGKILL), 0);

    // What the station had is kept; the NC's tail goes to the next station, which keeps
    // nothing of the "%" and NULs that end it, once the line has been silent for long.
    ASSERT_TRUE(s.WaitForText("m: a reception cut short (signal 9): kept as FAILED-")) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntil(
        [&] {
            const auto rows = Rows(Journal());
            return Recordings(Path("m")).empty() && !rows.empty() &&
                   std::none_of(rows.begin(), rows.end(), [](const std::string& r) { return r.ends_with("|<open>"); });
        },
        60s))
        << s.ScreenText();
    const auto failed = Failed(Path("m"));
    ASSERT_GE(failed.size(), 1u) << s.ScreenText();
    const std::string kept = ReadFile(failed[0]);
    EXPECT_GE(kept.size(), 10u * 1024);
    EXPECT_EQ(StoredFromTape(program).rfind(kept, 0), 0u) << "not the start of the program";
    const std::string row = failed[0].filename().string() + "|" + failed[0].string() + "|signal 9";
    const auto rows = Rows(Journal());
    EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << ::testing::PrintToString(rows);
    // The tail is no program.
    for (const fs::path& other : failed) EXPECT_TRUE(serve::HoldsProgram(ReadFile(other))) << other;
}

TEST_F(ServeFaults, TheQueueOutlivesTheServerTheSendUnderWayFromItsFirstByteAndTheRestInOrder) {
    const std::string line = Nc({"--speed", "19200"});
    ASSERT_FALSE(line.empty());
    Config(line, "speed = 19200\n");
    // The first as the web view queues it: a copy of its own, older than the copies a starting
    // station may take for leftovers.
    const fs::path copy = Path("m/.queued/7/O7001.NC");
    fs::create_directories(copy.parent_path());
    Write(copy, StoredFromTape(ProgramOfSize(7001, kPastTheLine)));
    Write(Path("O7002.NC"), StoredFromTape(ProgramOfSize(7002, 2000)));

    auto& s = StartServer();
    ASSERT_TRUE(s.WaitForText("kald serve: ready")) << s.ScreenText();
    // The NC takes nothing: the send stays under way until the server is ended.
    nc_->Signal(SIGSTOP);
    ASSERT_EQ(Queue({"m", copy.string()}).first, 0);
    ASSERT_EQ(Queue({"m", Path("O7002.NC").string()}).first, 0);
    ASSERT_TRUE(s.WaitForText("m: sending: O7001")) << s.ScreenText();
    // Older than what a starting station takes for a copy the view has not queued yet.
    fs::last_write_time(copy.parent_path(), fs::file_time_type::clock::now() - 10min);
    s.Signal(SIGTERM);
    ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    EXPECT_TRUE(fs::exists(copy));
    nc_->Signal(SIGCONT);

    auto& again = StartServer();
    ASSERT_TRUE(again.WaitForText("m: send done: O7001.NC", 60s)) << again.ScreenText();
    ASSERT_TRUE(again.WaitForText("m: send done: O7002.NC", 60s)) << again.ScreenText();
    const std::string done = again.ScreenText();
    EXPECT_LT(done.find("send done: O7001.NC"), done.find("send done: O7002.NC"));
    for (const int number : {7001, 7002}) {
        std::string tape = StoredFromTape(ProgramOfSize(number, number == 7001 ? kPastTheLine : 2000));
        tape.pop_back();  // the NC keeps no end-of-file mark
        EXPECT_TRUE(again.WaitUntil([&] { return NcStored(tape); })) << number;
    }
    // Sent, the copy goes.
    EXPECT_TRUE(again.WaitUntil([&] { return !fs::exists(copy.parent_path()); }));
}

TEST_F(ServeFaults, TheStationAfterOneKilledInADripFeedSendsTheWholeProgramWithAndWithoutFlowControl) {
    const struct {
        const char* name;
        std::vector<std::string> nc;
        std::string table;
        std::size_t size;
    } cases[] = {
        // The NC holds the line with DC3 after 3000 characters, long enough to kill the station.
        {"XON/XOFF", {"--xon-xoff", "--pause-after", "3000", "--pause-ms", "8000"}, "flow = \"xon-xoff\"\n", 12009},
        // The NC stops reading: the line's buffers fill and the send waits for room.
        {"no flow control", {}, "", kPastTheLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--speed", "9600"};
        args.insert(args.end(), c.nc.begin(), c.nc.end());
        fs::remove_all(Path("nc"));
        const std::string line = Nc(args);
        ASSERT_FALSE(line.empty());
        const bool xon = !c.table.empty();
        Config(line, "speed = 9600\n" + c.table);
        std::string text = StoredFromTape(ProgramOfSize(3120, c.size - 30));
        Write(Path("O3120.NC"), text);
        auto& s = StartServer();
        ASSERT_TRUE(s.WaitForText("kald serve: ready")) << s.ScreenText();
        if (!xon) nc_->Signal(SIGSTOP);
        ASSERT_EQ(Queue({"m", Path("O3120.NC").string()}).first, 0);
        ASSERT_TRUE(s.WaitForText("m: sending: O3120")) << s.ScreenText();
        const int station = StationPid();
        // Killed while it waits for room on the line, past the NC's hold.
        ASSERT_TRUE(s.WaitUntil([&] { return Written(station) >= 3300 && Waiting(station); })) << s.ScreenText();
        ASSERT_EQ(kill(station, SIGKILL), 0);
        ASSERT_EQ(s.ScreenText().find("send done"), std::string::npos) << "killed too late: " << s.ScreenText();
        if (!xon) nc_->Signal(SIGCONT);
        ASSERT_TRUE(s.WaitForText("m: send done: O3120.NC", 60s)) << s.ScreenText();
        text.pop_back();
        EXPECT_TRUE(s.WaitUntil([&] { return NcStored(text); })) << nc_->ScreenText();
        // The killed station's row is closed as the supervisor saw it end, the whole send's as done.
        std::vector<std::string> rows;
        const auto ended = [&](const std::string& result) {
            return std::count_if(rows.begin(), rows.end(), [&](const std::string& r) { return r.ends_with("|" + result); });
        };
        EXPECT_TRUE(s.WaitUntil([&] {
            rows = Rows(Journal());
            return ended("<open>") == 0 && ended("done") == ended("signal 9") && ended("done") > 0;
        })) << ::testing::PrintToString(rows);
        server_.reset();
        nc_.reset();
    }
}

TEST_F(ServeFaults, ASendWhoseLineIsLostStaysQueuedAndGoesWholeOnceTheLineIsBack) {
    const fs::path device = Path("ttyMILL");
    fs::create_symlink(Nc({"--speed", "9600"}), device);
    Config(device.string(), "speed = 9600\n");
    std::string text = StoredFromTape(ProgramOfSize(4242, kPastTheLine));
    Write(Path("O4242.NC"), text);
    auto& s = StartServer();
    ASSERT_TRUE(s.WaitForText("kald serve: ready")) << s.ScreenText();
    nc_->Signal(SIGSTOP);
    ASSERT_EQ(Queue({"m", Path("O4242.NC").string()}).first, 0);
    ASSERT_TRUE(s.WaitForText("m: sending: O4242")) << s.ScreenText();
    // The device goes with the NC, and comes back as another.
    fs::remove(device);
    nc_.reset();
    ASSERT_TRUE(s.WaitForText("m: down: ")) << s.ScreenText();
    fs::create_symlink(Nc({"--speed", "9600"}), device);
    ASSERT_TRUE(s.WaitForText("m: send done: O4242.NC", 90s)) << s.ScreenText();
    EXPECT_EQ(s.ScreenText().find("send error"), std::string::npos) << s.ScreenText();
    text.pop_back();
    EXPECT_TRUE(s.WaitUntil([&] { return NcStored(text); })) << nc_->ScreenText();
}

TEST_F(ServeFaults, APunchThatCannotBeFiledWholeIsNoDoneRowAndSaysTheHostsReason) {
    fs::create_directories(Path("m"));
    if (mount("tmpfs", Path("m").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a 64 KB tmpfs cannot be mounted here (it takes root)";
    struct Unmount {
        fs::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{Path("m")};
    std::string two = ProgramOfSize(1, 20 * 1024);
    two.resize(two.size() - 2);  // one punch: the second program follows the first's blocks
    two += ProgramOfSize(2, 20 * 1024).substr(2);
    Write(Path("punch.txt"), two);
    const std::string line = Nc({"--punch", Path("punch.txt").string(), "--punch-delay", "1500", "--speed", "115200"});
    ASSERT_FALSE(line.empty());
    Config(line, "speed = 115200\n");
    auto& s = StartServer();
    ASSERT_TRUE(s.WaitForText("a program received could not be filed", 60s)) << s.ScreenText();
    EXPECT_TRUE(s.WaitForText("No space left on device")) << s.ScreenText();
    EXPECT_EQ(s.ScreenText().find("Input/output error"), std::string::npos) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntil([&] {
        const auto rows = Rows(Journal());
        return rows.size() == 1 && !rows[0].ends_with("|<open>");
    })) << ::testing::PrintToString(Rows(Journal()));
    const std::string row = Rows(Journal())[0];
    EXPECT_FALSE(row.ends_with("|done")) << row;
    EXPECT_TRUE(row.ends_with("|error 61")) << row;
}

// A journal past the size limit is a write that fails, told, never the end of the process.
TEST_F(ServeFaults, ALimitOnFileSizesFailsTheWritePastItAndEndsNoWayIn) {
    const fs::path journal = Path("state/kald/journal.sqlite3");
    fs::create_directories(journal.parent_path());
    {
        std::string why;
        auto store = journal::OpenStore({journal.string(), {}}, true, &why);
        ASSERT_TRUE(store) << why;
        for (int n = 0; n < 400; ++n)
            store->Write({.key = "k" + std::to_string(n), .started = "2027-01-01T00:00:00.000Z", .direction = "send",
                          .port = "/dev/ttyS0", .hostPath = "/" + std::string(300, 'p') + std::to_string(n),
                          .dosName = "O1.NC", .result = "done"},
                         &why);
    }
    ASSERT_GT(fs::file_size(journal), 64u * 1024);
    Write(Path("punch.txt"), ProgramOfSize(64, 2000));
    std::string tape = StoredFromTape(ProgramOfSize(64, 2000));

    // The row of a transfer goes to the journal's write-ahead log, below the limit; a server
    // writes past it too (its lines' states), and says so; SQLite names the refusal no better.
    const struct {
        const char* name;
        std::string command;  // after ulimit, in the folder, with $LINE the NC's line
        std::string stored;   // where the program lands
        bool told;            // a write past the limit is met and told
    } ways[] = {
        {"kald receive", std::string(KALD_BINARY) + " receive --com1 \"$LINE\" --speed 38400 O0064.NC", "O0064.NC",
         false},
        {"kald serve", std::string(KALD_BINARY) + " serve", "m/O64.NC", true},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const std::string line = Nc({"--punch", Path("punch.txt").string(), "--punch-delay", "1500", "--speed", "38400"});
        ASSERT_FALSE(line.empty());
        Config(line, "speed = 38400\n");
        auto options = In("/bin/sh", {"-c", "ulimit -f 64; exec " + way.command});
        options.env["LINE"] = line;
        KaldSession k(options);
        EXPECT_TRUE(k.WaitUntil([&] { return fs::exists(Path(way.stored)) && ReadFile(Path(way.stored)) == tape; }, 30s))
            << k.ScreenText();
        if (way.told) {
            EXPECT_TRUE(k.WaitForText("cannot be written: disk I/O error")) << k.ScreenText();
        }
        if (std::string(way.name) == "kald serve") k.Signal(SIGTERM);
        const auto status = k.WaitForExit();
        EXPECT_NE(status, 128 + SIGXFSZ) << k.ScreenText();
        EXPECT_EQ(status, 0) << k.ScreenText();
        nc_.reset();
    }
}

TEST_F(ServeFaults, ARequestOfTheWrongTypesIsRefusedAndTheServerGoesOn) {
    const std::string line = Nc({});
    ASSERT_FALSE(line.empty());
    Config(line);
    auto& s = StartServer();
    ASSERT_TRUE(s.WaitForText("kald serve: ready")) << s.ScreenText();
    for (const std::string request : {R"({"op":"queue","machine":5,"path":[1]})", R"({"op":7})",
                                      R"({"op":"queue","machine":"m","path":"/dev/zero"})", R"({"op":"pause","machine":null})"}) {
        SCOPED_TRACE(request);
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        const std::string path = (Path("run") / "kald" / "serve.socket").string();
        path.copy(to.sun_path, sizeof to.sun_path - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
        char answer[4096];
        const ssize_t got = recv(fd, answer, sizeof answer, 0);
        close(fd);
        ASSERT_GT(got, 0) << s.ScreenText();
        EXPECT_NE(std::string(answer, static_cast<std::size_t>(got)).find(R"("ok":false)"), std::string::npos);
    }
    const auto [status, list] = Queue({"--list"});
    EXPECT_EQ(status, 0) << list << s.ScreenText();
    EXPECT_NE(list.find("m  idle"), std::string::npos) << list;
}

}  // namespace
}  // namespace kald::e2e
