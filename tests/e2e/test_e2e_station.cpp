// A station of the server on its own, the test holding the other end of its channel as the
// supervisor would: the real kald started as the server starts it, on a line whose NC is the
// test itself or kald-ncsim.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "ser2net.h"
#include "host/profiles.h"
#include "serve/control.h"
#include "serve/recording.h"
#include "tools/ncsim/punch.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;
using serve::Command;
using serve::Event;

// Turns a program's text into the bytes an NC would put on the line, as a string that can be cut
// or damaged before it is written.
std::string Punched(const std::string& text) {
    const auto bytes = ncsim::PunchStream(text);
    return {bytes.begin(), bytes.end()};
}

// The rows of root/journal.db, each "direction|dos_name|host_path|result", the path as it stands
// under root ("m/O1234.NC").
std::vector<std::string> JournalRows(const fs::path& root) {
    std::vector<std::string> rows;
    sqlite3* handle = nullptr;
    // The relative path below is worked out from the text alone, without looking at the disk, so
    // the root must have its symbolic links resolved first. canonical throws when the root does
    // not exist.
    const fs::path db = root / "journal.db", base = fs::canonical(root);
    // Opening read-only means that a missing journal is not created by looking at it; the result
    // is then an empty list, which fails the caller's comparison.
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite may hand out a handle even when the open fails, and it has to be closed as well.
        sqlite3_close(handle);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT direction, dos_name, host_path, result FROM transfers ORDER BY id", -1,
                           &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < 4; ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                // A NULL column is shown as <null>, which keeps a transfer without a result yet
                // apart from one with an empty column.
                std::string column = text ? reinterpret_cast<const char*>(text) : "<null>";
                // An empty host path stays empty: it marks a row with no file, such as a request,
                // and shows as two bars side by side.
                if (c == 2 && !column.empty()) column = fs::path(column).lexically_relative(base).string();
                row += (c ? "|" : "") + column;
            }
            rows.push_back(row);
        }
    }
    // The statement goes before the connection, since SQLite does not close one that still has
    // statements. Finalizing a null one does nothing.
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return rows;
}

// One station, started as the server starts it: its folder the working directory, its end
// of the channel fd 3, its stderr kept in a file of the test, and set up by its first command
// with the machine's table and the journal.
class StationRun {
public:
    // The machine's table in root/kald.toml: one line of it for each, when given.
    StationRun(const fs::path& root, const std::string& name, const std::string& table = {})
        : root_(root), name_(name) {
        // The child changes into this folder, so it has to exist before the fork.
        fs::create_directories(root / name);
        // The table is appended because several stations may share one root and its kald.toml. The
        // stream is a temporary, so the text is written out by the end of this statement, before
        // the profile is loaded from it.
        if (!table.empty()) std::ofstream(root / "kald.toml", std::ios::app) << "[machine." << name << "]\n" << table;
        int pair[2];
        // SOCK_SEQPACKET keeps message boundaries, so packets are not run together or split.
        // Close-on-exec keeps other programs the test starts from inheriting these ends; a stray
        // copy would hide the closing of the channel from the station.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
        channel_.emplace(pair[0]);
        const std::vector<std::string> args = {KALD_BINARY, "serve", "--station", name, "--control-fd", "3"};
        const fs::path folder = root / name, log = root / (name + ".log");
        pid_ = ::fork();
        // The copies dup2 makes do not carry close-on-exec, so they stay open across execv while
        // the originals close.
        if (pid_ == 0) {
            ::dup2(pair[1], 3);
            // Truncated at each start, so the file holds the stderr of this station and no earlier
            // one.
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
            // _exit leaves the child at once, without running the test program's own exit handlers
            // or flushing its buffers a second time.
            if (::chdir(folder.c_str()) != 0) ::_exit(126);
            // execv wants pointers to non-const characters and a null at the end. The strings
            // belong to args, which lives on in the child until the program is replaced.
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pair[1]);
        // The station does not receive kald.toml's path here: the test loads the profile, as the
        // supervisor would, and passes on the result.
        const auto loaded = host::LoadMachineProfile(root / "kald.toml", name);
        if (!loaded.profile) throw std::runtime_error(loaded.error);
        Command setup{Command::Op::Setup, std::nullopt, {}, {}, {}};
        setup.setup = {*loaded.profile, (root / "journal.db").string(), {}, {}};
        // The setup must be the first command on the channel, so it is sent before the constructor
        // returns and a test can send another.
        Send(setup);
    }
    ~StationRun() {
        // status_ is set once the child has been reaped. From then on its number may belong to
        // another process, so it must not be signalled again. The waitpid after the kill leaves no
        // zombie.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The channel must still be held: after Leave() there is nothing to send on.
    void Send(const Command& c) { ASSERT_TRUE(channel_->Send(c)); }
    // Reads events until one the condition takes; each is kept in the log.
    std::optional<Event> Next(const std::function<bool(const Event&)>& wanted,
                              std::chrono::milliseconds timeout = kWait) {
        // The events passed over on the way are gone for later calls, so a test has to wait for
        // things in the order in which they happen. They remain in events_ for Told().
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // All events already received are taken before the clock is looked at, so even a spent
            // timeout does not lose one that has arrived.
            while (auto e = channel_ ? channel_->Take() : std::nullopt) {
                events_.push_back(serve::Encode(*e));
                if (wanted(*e)) return e;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The far end's closing is checked after the events are drained; a station's last
            // words before it exits, such as the state "down", are still seen.
            if (left.count() <= 0 || !channel_ || channel_->Gone()) return std::nullopt;
            pollfd p{channel_->Fd(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }
    // Waits for a fresh report of the state. One that an earlier call has already taken does not
    // count, even if the station is still in it.
    bool State(const std::string& state, std::chrono::milliseconds timeout = kWait) {
        const auto wanted = LineStatusNamed(state);
        return Next([&](const Event& e) { return e.kind == Event::Kind::State && e.state.state == wanted; }, timeout)
            .has_value();
    }
    bool Logged(const std::string& text) {
        return Next(
                   [&](const Event& e) { return e.kind == Event::Kind::Log && e.text.find(text) != std::string::npos; })
            .has_value();
    }
    // How the queued send ends: "done", "error" or "cancelled".
    std::string Done(std::int64_t id, std::chrono::milliseconds timeout = kWait) {
        // An empty string means that no end was reported in time, which equals none of the
        // outcomes a test expects.
        const auto e = Next([&](const Event& e) { return e.kind == Event::Kind::Done && e.id == id; }, timeout);
        return e ? std::string(NameOf(e->result)) : "";
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    // The supervisor's end of the channel closes, as when the server has gone.
    void Leave() { channel_.reset(); }
    // Polls every 20 ms so that a station that hangs fails the test after kWait and does not block
    // it. Good for one successful call: the child is reaped then, and a second call would find
    // nothing and run out.
    std::optional<int> WaitForExit() {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Keeping the status also tells the destructor that there is nothing left to kill.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    // What to print when a test fails: every event and the station's stderr.
    std::string Told() const {
        // Holds the events that Next has taken so far; those still waiting in the channel are not
        // in it.
        std::string all;
        for (const auto& e : events_) all += e + "\n";
        return all + ReadFile(root_ / (name_ + ".log"));
    }

private:
    fs::path root_;
    std::string name_;
    std::optional<serve::SupervisorChannel> channel_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::vector<std::string> events_;
};

// kald-ncsim with these arguments, and the line it says it is on (empty when it says none).
std::pair<std::unique_ptr<KaldSession>, std::string> StartNc(std::vector<std::string> args) {
    SessionOptions o;
    o.program = NCSIM_BINARY;
    o.args = std::move(args);
    // The line's path or address may be long, and the expression below needs the whole message in
    // one row.
    o.cols = 200;
    auto nc = std::make_unique<KaldSession>(o);
    const std::regex first(R"(^kald-ncsim: line (\S+) at \d+ bit/s *$)");
    std::smatch m;
    std::string row;
    // The match points into row, so row is declared outside the condition and filled again at each
    // try. On failure the session is still returned, so the test can print its screen.
    if (!nc->WaitUntil([&] { return std::regex_match(row = nc->RowUtf8(1), m, first); })) return {std::move(nc), ""};
    const std::string line = m[1].str();
    return {std::move(nc), line};
}

// The recording of the reception under way in the folder; empty while there is none.
fs::path Recording(const fs::path& folder) {
    // With an error code, a folder that is missing or changes during the walk gives an empty path
    // where the plain iterator would throw.
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (serve::IsRecordingName(it->path().filename().string())) return it->path();
    return {};
}

// The speed matches the --speed 38400 that tests pass to kald-ncsim. Lines in more go into the
// same table and need their own newlines.
std::string Table(const std::string& port, const std::string& more = {}) {
    return "port = \"" + port + "\"\nspeed = 38400\n" + more;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    // The station's file of the reception it waits for is no program of the folder's.
    for (const auto& e : fs::directory_iterator(folder))
        if (!serve::IsRecordingName(e.path().filename().string())) names.push_back(e.path().filename().string());
    // The order of a directory is not fixed. Sorted by bytes, FAILED- and NONAME- come before
    // names starting with O, which is why tests look for them at index 0.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Station, FilesEachPunchByItsNumberKeepsTheOldAsABackupAndJournalsIt) {
    TempDir root;
    NcPeer nc;
    StationRun station(root.path(), "m", Table(nc.SlavePath()));
    const fs::path folder = root.path() / "m";
    // The same number twice, the second time written with a colon, then two programs on one tape,
    // then one with no number at all.
    const struct {
        std::string tape;
        std::string logged;
    } punches[] = {
        {"%\nO1234(FIRST)\nG01\n%\n", "received O1234.NC"},
        {"%\n:1234(SECOND)\nG02\n%\n", "received O1234.NC"},
        {"%\nO1(A)\nM30\nO2(B)\nM30\n%\n", "received O2.NC"},
        {"%\nG90\n%\n", "received NONAME-"},
    };
    for (const auto& p : punches) {
        // The station reports idle again after each reception, so this also waits until the tape
        // before has been dealt with completely.
        ASSERT_TRUE(station.State("idle")) << station.Told();
        nc.Write(Punched(p.tape));
        ASSERT_TRUE(station.Logged(p.logged)) << station.Told();
    }
    ASSERT_TRUE(station.State("idle")) << station.Told();

    // The colon has become an O, line feeds are CR LF, and the file ends with a 1A byte that was
    // not on the tape.
    EXPECT_EQ(ReadFile(folder / "O1234.NC"), "%\r\nO1234(SECOND)\r\nG02\r\n%\r\n\x1A");
    EXPECT_EQ(ReadFile(folder / "O1234.NC.~1~"), "%\r\nO1234(FIRST)\r\nG01\r\n%\r\n\x1A");
    // The tape had one pair of % signs around both programs; each file gets a pair of its own.
    EXPECT_EQ(ReadFile(folder / "O1.NC"), "%\r\nO1(A)\r\nM30\r\n%\r\n\x1A");
    EXPECT_EQ(ReadFile(folder / "O2.NC"), "%\r\nO2(B)\r\nM30\r\n%\r\n\x1A");
    const auto names = Names(folder);
    // Four punches make five files: O1, O2, O1234, its backup and the one without a number.
    ASSERT_EQ(names.size(), 5u) << station.Told();
    EXPECT_EQ(names[0].rfind("NONAME-", 0), 0u);
    EXPECT_EQ(ReadFile(folder / names[0]), "%\r\nG90\r\n%\r\n\x1A");

    const auto rows = JournalRows(root.path());
    // One row for each punch and not for each file, so the two programs of the third tape share
    // one.
    ASSERT_EQ(rows.size(), 4u) << station.Told();
    EXPECT_EQ(rows[0], "receive|O1234.NC|m/O1234.NC|done");
    EXPECT_EQ(rows[1], "receive|O1234.NC|m/O1234.NC|done");
    // A punch of several programs is kept by its first and named by all.
    EXPECT_EQ(rows[2], "receive|O1.NC, O2.NC|m/O1.NC|done");
    EXPECT_EQ(rows[3], "receive|" + names[0] + "|m/" + names[0] + "|done");
}

TEST(Station, AnswersARequestWithTheProgramAShortAnswerAndTheListingTheNcStores) {
    TempDir root;
    TempDir ncStore;
    const fs::path folder = root.path() / "m";
    // The folder is made ahead of the station, so that the program is there when the request
    // comes.
    fs::create_directories(folder);
    const std::string program = "%\r\nO1234(FLANGE)\r\nG01X1.5\r\nM30\r\n%\r\n";
    std::ofstream(folder / "O1234.NC", std::ios::binary) << program << '\x1A';
    auto [nc, line] = StartNc({"--request", "1234", "--request", "O77", "--request", "DIRLIST", "--once", "--store",
                               ncStore.path().string(), "--speed", "38400"});
    ASSERT_FALSE(line.empty()) << nc->ScreenText();
    StationRun station(root.path(), "m", Table(line));
    // The request is punched by the key below, once the station is listening, so it cannot be sent
    // before there is anyone to hear it.
    ASSERT_TRUE(station.State("idle")) << station.Told();
    nc->SendKeys("p");
    // With --once the simulator ends by itself when an answer to each of its three requests is
    // stored, so status 0 shows that all three came.
    ASSERT_EQ(nc->WaitForExit(), 0) << nc->ScreenText() << station.Told();

    // The 1A byte that ends the file in the folder is not sent: the NC stores the program without
    // it.
    EXPECT_EQ(ReadFile(ncStore.path() / "RECV0001.NC"), program);
    // A program that is not there is answered with a small program that says so in a comment, not
    // with silence.
    EXPECT_EQ(ReadFile(ncStore.path() / "RECV0002.NC"), "%\r\nO9999(O77-NOT-FOUND)\r\nM30\r\n%\r\n");
    const std::string listing = ReadFile(ncStore.path() / "RECV0003.NC");
    // The listing gives the size on disk, the 1A byte included: the program has 35 bytes, so the
    // entry reads 36B. What stands between the size and the comment is not compared.
    EXPECT_EQ(listing.rfind("%\r\nO9999(DIRLIST,1,PROGRAMS)\r\n(O1234," + std::to_string(program.size() + 1) + "B,", 0),
              0u)
        << listing;
    EXPECT_NE(listing.find(",FLANGE)\r\n"), std::string::npos) << listing;
    // The NC has gone with its line once it had its answers: the line is down, and the
    // request is no program of the folder's.
    ASSERT_TRUE(station.State("down")) << station.Told();
    EXPECT_EQ(station.WaitForExit(), 1);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"O1234.NC"});
    const auto rows = JournalRows(root.path());
    // The request and the two answers made up on the spot have no file, so their path is empty;
    // the program sent has its own.
    EXPECT_EQ(rows,
              (std::vector<std::string>{
                  "receive|request O9999: PRG=1234, PRG=O77, PRG=DIRLIST||done", "send|O1234.NC|m/O1234.NC|done",
                  "send|answer to PRG=O77: O77 is not there||done", "send|answer to PRG=DIRLIST: the listing||done"}))
        << station.Told();
}

TEST(Station, AnEndMidReceptionKeepsWhatCameUnderNoProgramsNameAndJournalsItInterrupted) {
    // The two ends differ in exit status, 128 + 15 = 143 and 128 + 1 = 129, and in the signal the
    // journal names.
    const struct {
        const char* name;
        bool term;  // else the server goes away
        int status;
        const char* result;
    } ends[] = {{"SIGTERM", true, 128 + SIGTERM, "signal 15"},
                {"the server gone, as a hang-up", false, 128 + SIGHUP, "signal 1"}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        TempDir root;
        NcPeer nc;
        StationRun station(root.path(), "m", Table(nc.SlavePath()));
        ASSERT_TRUE(station.State("idle")) << station.Told();
        const std::string whole = Punched("%\nO1234\nG01\nG02\n%\n");
        nc.Write(whole.substr(0, whole.size() - 53));  // the trailer, "%" and the end of G02 never come
        ASSERT_TRUE(station.State("receiving")) << station.Told();
        // A block is on the disk as soon as it has ended.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        // The G01 block is whole even in the cut tape, so it is the sign to wait for. Ending the
        // station earlier could leave less in the file than is checked below.
        while (ReadFile(Recording(root.path() / "m")).find("G01\r\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        // Without a signal, closing the channel alone must end the station, with the same status
        // as a hang-up.
        if (end.term) station.Signal(SIGTERM);
        else station.Leave();
        EXPECT_EQ(station.WaitForExit(), end.status) << station.Told();

        const auto names = Names(root.path() / "m");
        // One file, and no O1234.NC, although the number had already arrived: an unfinished
        // program must not be taken for the real one.
        ASSERT_EQ(names.size(), 1u) << station.Told();
        EXPECT_EQ(names[0].rfind("FAILED-", 0), 0u);
        // Just the beginning is compared, since how much of the unfinished G02 block was kept is
        // left open.
        EXPECT_EQ(ReadFile(root.path() / "m" / names[0]).rfind("%\r\nO1234\r\nG01\r\n", 0), 0u);
        EXPECT_EQ(JournalRows(root.path()),
                  std::vector<std::string>{"receive|" + names[0] + "|m/" + names[0] + "|" + end.result});
    }
}

TEST(Station, APunchWhoseEndNeverComesIsKeptAsFailedAndTheLineGoesOn) {
    TempDir root;
    NcPeer nc;
    StationRun station(root.path(), "m", Table(nc.SlavePath()));
    ASSERT_TRUE(station.State("idle")) << station.Told();
    const std::string broken = Punched("%\nO1234\nG01\nG02\n%\n");
    // The same cut as in the test before, but here nobody ends the station: it has to find out
    // from the silence itself, within kWait.
    nc.Write(broken.substr(0, broken.size() - 53));
    ASSERT_TRUE(station.Logged("reception failed (the line fell silent before the program's end): kept as FAILED-"))
        << station.Told();
    ASSERT_TRUE(station.State("idle")) << station.Told();
    // The same number again, this time complete. The failed one never took the name O1234.NC, so
    // there is no backup and the folder holds two files.
    nc.Write(Punched("%\nO1234\nG03\n%\n"));
    ASSERT_TRUE(station.Logged("received O1234.NC")) << station.Told();

    const auto names = Names(root.path() / "m");
    ASSERT_EQ(names.size(), 2u) << station.Told();
    EXPECT_EQ(names[0].rfind("FAILED-", 0), 0u);
    EXPECT_EQ(ReadFile(root.path() / "m" / "O1234.NC"), "%\r\nO1234\r\nG03\r\n%\r\n\x1A");
    // A reception ended by silence is journalled as "given up", unlike one ended by a signal, and
    // has its row before the good one.
    EXPECT_EQ(JournalRows(root.path()),
              (std::vector<std::string>{"receive|" + names[0] + "|m/" + names[0] + "|given up",
                                        "receive|O1234.NC|m/O1234.NC|done"}));
}

// A character whose parity is wrong is a program damaged on the line: beyond the machine's
// parity-limit it takes no program's number, from which it would be sent to a machine again.
TEST(Station, AProgramWithMoreParityFaultsThanTheLimitIsKeptAsFailed) {
    // One damaged character is tried against both limits: it is more than 0 but not more than 1.
    // For 0 the table has no parity-limit line, so that round also checks the default.
    for (const int limit : {0, 1}) {
        SCOPED_TRACE(limit);
        TempDir root;
        NcPeer nc;
        StationRun station(root.path(), "m", Table(nc.SlavePath(), limit ? "parity-limit = 1\n" : ""));
        ASSERT_TRUE(station.State("idle")) << station.Told();
        std::string damaged = Punched("%\nO1234\nG01X5\n%\n");
        const auto x = damaged.find(static_cast<char>(0xD8));  // "X" with its even parity bit
        ASSERT_NE(x, std::string::npos);
        // "X" is 58 hex with three bits set, so even parity sends it as D8. Putting back 58 clears
        // the parity bit and leaves the character itself readable.
        damaged[x] = 'X';
        nc.Write(damaged);
        ASSERT_TRUE(station.Logged(limit ? "received O1234.NC" : "more than the 0 the machine's parity-limit allows"))
            << station.Told();
        ASSERT_TRUE(station.State("idle")) << station.Told();
        const auto names = Names(root.path() / "m");
        ASSERT_EQ(names.size(), 1u) << station.Told();
        // A prefix is compared because a failed reception's name goes on after FAILED-.
        EXPECT_EQ(names[0].rfind(limit ? "O1234.NC" : "FAILED-", 0), 0u) << names[0];
    }
}

// The id is the test's own choice and comes back in the Done event, so the same file can be queued
// twice and still be told apart.
Command Queue(std::int64_t id, const fs::path& file) {
    Command c;
    c.op = Command::Op::Queue;
    c.id = id;
    c.path = file.string();
    c.name = file.filename().string();
    return c;
}

// With an id, Cancel means that queued send; without one it means the send under way.
Command Op(Command::Op op, std::optional<std::int64_t> id = std::nullopt) {
    Command c;
    c.op = op;
    c.id = id;
    return c;
}

// A program of many blocks, as the folder keeps it.
std::string LongProgram(const std::string& number, int blocks) {
    std::string text = "%\r\n" + number + "\r\n";
    // The remainder keeps the X values between 0.5 and 96.5: block 96 reads N96G01X96.5 and block
    // 97 reads N97G01X0.5.
    for (int i = 1; i <= blocks; ++i) text += "N" + std::to_string(i) + "G01X" + std::to_string(i % 97) + ".5\r\n";
    return text + "M30\r\n%\r\n";
}

TEST(Station, AQueuedSendDripFeedsThroughTheNcsLongPausesWhileAnotherLineReceives) {
    TempDir root, ncStore;
    const fs::path file = root.path() / "O5000.NC";
    // 120 blocks make 1571 characters, more than three times the 500 after which the simulated NC
    // pauses. At 38400 bit/s the text alone would take about 0.4 seconds; the pauses of 2.5
    // seconds make room for the other line's reception.
    const std::string program = LongProgram("O5000", 120);
    std::ofstream(file, std::ios::binary) << program;
    auto [nc, line] = StartNc({"--xon-xoff", "--pause-after", "500", "--pause-ms", "2500", "--store",
                               ncStore.path().string(), "--speed", "38400"});
    ASSERT_FALSE(line.empty()) << nc->ScreenText();
    NcPeer other;

    // Both stations share one root, and so one kald.toml and one journal, while each has its own
    // folder, process and line.
    StationRun feeding(root.path(), "a", Table(line, "flow = \"xon-xoff\"\n"));
    StationRun receiving(root.path(), "b", Table(other.SlavePath()));
    ASSERT_TRUE(feeding.State("idle")) << feeding.Told();
    ASSERT_TRUE(receiving.State("idle")) << receiving.Told();
    feeding.Send(Queue(1, file));
    // The other line's punch is written once the send has begun, so the two really overlap.
    ASSERT_TRUE(feeding.State("sending")) << feeding.Told();
    other.Write(Punched("%\nO1234\nG01\n%\n"));
    ASSERT_TRUE(receiving.Logged("received O1234.NC")) << receiving.Told();
    EXPECT_FALSE(fs::exists(ncStore.path() / "RECV0001.NC"));  // the NC still holds the line

    // Allows far more than kWait, because the NC's pauses are part of the send.
    EXPECT_EQ(feeding.Done(1, 60s), "done") << feeding.Told();
    EXPECT_EQ(ReadFile(ncStore.path() / "RECV0001.NC"), program);
    EXPECT_EQ(ReadFile(root.path() / "b" / "O1234.NC"), "%\r\nO1234\r\nG01\r\n%\r\n\x1A");
    // The wait for a punch that gave way to the send is no transfer.
    auto rows = JournalRows(root.path());
    // Two processes write to this journal, and which row comes first depends on timing, so the
    // rows are compared sorted.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"receive|O1234.NC|b/O1234.NC|done", "send|O5000.NC|O5000.NC|done"}));
}

TEST(Station, ASendIsPausedResumedAndCancelledFromOutsideAndAQueuedOneCancelledBeforeItBegins) {
    TempDir root;
    NcPeer nc;
    const fs::path file = root.path() / "O6000.NC";
    // 2000 blocks are some 28,700 characters, about 30 seconds at 9600 bit/s, so the send is still
    // going on at every step below.
    std::ofstream(file, std::ios::binary) << LongProgram("O6000", 2000);
    // Written out in full, since Table() would set the speed to 38400.
    StationRun station(root.path(), "m", "port = \"" + nc.SlavePath() + "\"\nspeed = 9600\nflow = \"xon-xoff\"\n");
    ASSERT_TRUE(station.State("idle")) << station.Told();
    station.Send(Queue(7, file));
    station.Send(Queue(8, file));
    ASSERT_TRUE(station.State("sending")) << station.Told();
    // Waiting for bytes on the line shows that the program is really flowing before it is held.
    ASSERT_TRUE(nc.WaitForBytes(200)) << station.Told();

    station.Send(Op(Command::Op::Pause));
    // The holder is checked too, because an NC that sends XOFF also leads to a paused state.
    ASSERT_TRUE(station.Next([](const Event& e) {
        return e.kind == Event::Kind::State && e.state.state == LineStatus::Paused && e.state.pausedBy == Holder::Operator;
    })) << station.Told();
    // Held: what the line carried until the hold has come, and nothing comes after it (at
    // 9600 bit/s half a second would carry some 480 characters).
    std::this_thread::sleep_for(300ms);
    // Takes away what was still on its way when the pause took hold, so that the next read counts
    // only what came after it.
    nc.ReadAvailable();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(nc.ReadAvailable().size(), 0u);
    // A send under way is named by the file queued, not by the link the line reads it through.
    EXPECT_EQ(JournalRows(root.path()), std::vector<std::string>{"send|O6000.NC|O6000.NC|<null>"});
    // The second send is cancelled while the first is held. It never began, so it leaves no row in
    // the journal at the end.
    station.Send(Op(Command::Op::Cancel, 8));
    EXPECT_EQ(station.Done(8), "cancelled") << station.Told();
    station.Send(Op(Command::Op::Resume));
    ASSERT_TRUE(station.State("sending")) << station.Told();
    station.Send(Op(Command::Op::Cancel));
    // The send is cancelled after it has resumed, which the journal records as "break" while the
    // Done event says "cancelled".
    EXPECT_EQ(station.Done(7), "cancelled") << station.Told();
    ASSERT_TRUE(station.State("idle")) << station.Told();

    const auto rows = JournalRows(root.path());
    EXPECT_EQ(rows, std::vector<std::string>{"send|O6000.NC|O6000.NC|break"}) << station.Told();
}

TEST(Station, AQueuedCopyGoesOnceItsSendHasEndedAndAnEarlierRunsLeftoversWhenTheStationStarts) {
    TempDir root;
    const fs::path copies = root.path() / "m" / ".queued";
    const auto copy = [&](const std::string& own, const std::string& number, bool old) {
        fs::create_directories(copies / own);
        std::ofstream(copies / own / (number + ".NC"), std::ios::binary) << "%\r\n" << number << "\r\nM30\r\n%\r\n";
        // The time is set after the file is written, since creating a file in a folder renews the
        // folder's own time.
        if (old) fs::last_write_time(copies / own, fs::file_time_type::clock::now() - 1h);
        return copies / own / (number + ".NC");
    };
    copy("left", "O1", true);  // its send ended with no station to see it
    // The pending copy is as old as the one left over, so age alone must not decide: a copy that
    // is queued again still has to be sent. The cancelled one is fresh.
    const fs::path pending = copy("pending", "O2", true), cancelled = copy("cancelled", "O3", false);
    // This file lies outside .queued, so the station may send it but must not delete it.
    const fs::path own = root.path() / "O4.NC";
    std::ofstream(own, std::ios::binary) << "%\r\nO4\r\nM30\r\n%\r\n";

    NcPeer nc;
    StationRun station(root.path(), "m", Table(nc.SlavePath()));
    // As the supervisor tells a new station the sends the one before it left.
    station.Send(Queue(1, pending));
    station.Send(Queue(2, cancelled));
    station.Send(Op(Command::Op::Cancel, 2));
    station.Send(Queue(3, own));
    // The cancelled send is asked for first because its end is reported before the others are
    // done; waiting for 1 first would read past it.
    EXPECT_EQ(station.Done(2), "cancelled") << station.Told();
    EXPECT_EQ(station.Done(1), "done") << station.Told();
    EXPECT_EQ(station.Done(3), "done") << station.Told();

    std::vector<std::string> left;
    // Walks the folders as well as the files, so an emptied folder of a copy would be reported
    // too. Comparing lists prints whatever was left.
    for (const auto& e : fs::recursive_directory_iterator(copies)) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << station.Told();
    EXPECT_TRUE(fs::exists(own));  // a file queued from anywhere else is the user's
    // Neither the leftover copy nor the cancelled send was ever a transfer, so there are two rows,
    // in the order of the queue.
    EXPECT_EQ(JournalRows(root.path()),
              (std::vector<std::string>{"send|O2.NC|m/.queued/pending/O2.NC|done", "send|O4.NC|O4.NC|done"}));
}

TEST(Station, AnswersARequestOverRfc2217AndRawTcp) {
    // Skips the whole test, the raw TCP round included, when ser2net cannot be found.
    if (!Ser2net::Binary()) GTEST_SKIP() << "ser2net is not installed (Debian: apt-get install ser2net)";
    for (const bool rfc2217 : {true, false}) {
        SCOPED_TRACE(rfc2217 ? "RFC 2217 through ser2net" : "the NC's own raw TCP port");
        TempDir root, ncStore;
        const fs::path folder = root.path() / "m";
        fs::create_directories(folder);
        const std::string program = "%\r\nO1234(FLANGE)\r\nG01X1.5\r\n%\r\n";
        std::ofstream(folder / "O1234.NC", std::ios::binary) << program << '\x1A';
        std::vector<std::string> args = {
            "--request", "1234", "--request", "DIRLIST", "--once", "--store", ncStore.path().string()};
        // Port 0 lets the system choose a free one; the address actually used is read from the
        // simulator's first line, as a pty's path is.
        if (!rfc2217) args.insert(args.end(), {"--tcp-listen", "0"});
        auto [nc, line] = StartNc(args);
        ASSERT_FALSE(line.empty()) << nc->ScreenText();
        // Declared before the station, so it is destroyed after it and the line stays served for
        // as long as the station runs.
        std::optional<Ser2net> server;
        if (rfc2217) server.emplace(root.path(), line);

        // The port is a URL here, either ser2net's or the simulator's own address, and no speed is
        // set in the table.
        StationRun station(root.path(), "m", "port = \"" + (server ? server->Rfc2217Url() : line) + "\"\n");
        ASSERT_TRUE(station.State("idle")) << station.Told();
        nc->SendKeys("p");
        ASSERT_EQ(nc->WaitForExit(), 0) << nc->ScreenText() << station.Told();
        EXPECT_EQ(ReadFile(ncStore.path() / "RECV0001.NC"), program);
        // The listing is compared up to the program's number; the size and what follows are left
        // to the test over a plain line.
        EXPECT_EQ(ReadFile(ncStore.path() / "RECV0002.NC").rfind("%\r\nO9999(DIRLIST,1,PROGRAMS)\r\n(O1234,", 0), 0u);
    }
}

}  // namespace
}  // namespace kald::e2e
