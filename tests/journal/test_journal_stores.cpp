// The journal's two stores behind one interface: the same rows written and found by the same
// query in an SQLite file and in a real PostgreSQL server of the test's own; the line states
// every server writes; and, on PostgreSQL, two processes writing at once while the database
// goes away and comes back, without a row lost.

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>

#include "journal/journal.h"
#include "journal/journal_list.h"
#include "postgres/postgres_store.h"
#include "journal/sql.h"
#include "journal/store.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace kald::journal {
namespace {

using kald::testing::PostgresServer;
using kald::testing::TempDir;

// One server for the tests of a process: each test begins with empty tables.
PostgresServer& Server() {
    static std::unique_ptr<PostgresServer> server;
    if (!server) {
        try {
            server = std::make_unique<PostgresServer>();
        } catch (const std::exception& e) {
            // CI installs PostgreSQL: a missing server is a fault of the set-up, never a pass.
            ADD_FAILURE() << "PostgreSQL cannot be started: " << e.what();
            throw;
        }
    }
    return *server;
}

void Empty(const std::string& url) {
    PGconn* conn = PQconnectdb(url.c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PQclear(PQexec(conn, "SET client_min_messages TO warning; DROP TABLE IF EXISTS transfers, line_states"));
    PQfinish(conn);
}

enum class Kind { Sqlite, Postgres };

class StoreTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (GetParam() == Kind::Postgres) {
            place.where = Server().Url();
            Empty(place.where);
        }
    }
    std::unique_ptr<Store> Open(bool write = true) {
        std::string why;
        auto store = OpenStore(place, write, &why);
        EXPECT_TRUE(store) << why;
        return store;
    }

    TempDir dir;
    StorePlace place{dir / "journal.sqlite3", dir / "spool.sqlite3"};
};

Row Transfer(std::string key, std::string machine, std::string dosName, std::string direction, std::string started,
             std::optional<std::string> result) {
    Row r;
    r.key = std::move(key);
    r.server = "hall-1";
    r.started = started;
    r.ended = result ? std::optional<std::string>(started) : std::nullopt;
    r.direction = std::move(direction);
    r.port = "/dev/ttyUSB0";
    r.settings = "9600,E,7,2,RS";
    r.machine = std::move(machine);
    r.hostPath = "/srv/nc/" + dosName;
    r.dosName = "A:\\" + dosName;
    r.result = std::move(result);
    return r;
}

std::string Keys(const std::optional<Page>& page) {
    if (!page) return "<failed>";
    std::string keys;
    for (const auto& r : page->rows) keys += (keys.empty() ? "" : " ") + r.key;
    return keys;
}

TEST_P(StoreTest, TheQueryFindsTheRowsNewestFirstByEachFilterAndPagesThem) {
    auto store = Open();
    ASSERT_TRUE(store);
    // Quotes, a semicolon and SQL's comment in a program's name reach the store as they are.
    const std::string quoted = "O'1\"; DROP TABLE transfers;--.NC";
    const Row rows[] = {
        Transfer("a", "lathe-2", "O1001.NC", "send", "2027-01-01T08:00:00.000Z", "done"),
        Transfer("b", "mill", "O1002.NC", "receive", "2027-01-01T09:00:00.000Z", "error 57"),
        Transfer("c", "lathe-2", quoted, "send", "2027-01-02T07:00:00.000Z", "error 24"),
        Transfer("d", "mill", "O1001.NC", "send", "2027-01-02T08:00:00.000Z", std::nullopt),
        Transfer("e", "lathe-2", "O2001.NC", "receive", "2027-01-03T06:00:00.000Z", "signal 15"),
    };
    std::string why;
    for (const auto& r : rows) ASSERT_EQ(store->Write(r, &why), Written::Yes) << why;
    const struct {
        Query query;
        const char* keys;
    } cases[] = {
        {{}, "e d c b a"},
        {{.machine = "lathe-2"}, "e c a"},
        {{.program = "O1001"}, "d a"},
        {{.program = quoted}, "c"},
        {{.program = "%"}, ""},  // no pattern: the text itself is looked for
        // A number finds the program of that number, however it is written, and no other.
        {{.program = "1001"}, "d a"},
        {{.program = "o01001"}, "d a"},
        {{.program = "O100"}, ""},
        {{.machine = "mill", .program = "2001"}, ""},
        // Any other text a part of a name: through the index from three characters, its own
        // characters as themselves.
        {{.program = "1001.N"}, "d a"},
        {{.program = "\\O2"}, "e"},
        {{.program = "O_00"}, ""},
        {{.program = "o1001"}, "d a"},
        {{.program = "DROP"}, "c"},
        {{.program = "drop"}, ""},
        {{.program = "NC"}, "e d c b a"},
        {{.direction = "receive"}, "e b"},
        {{.result = "error"}, "c b"},
        {{.result = "error 57"}, "b"},
        {{.result = "err"}, ""},
        {{.result = "unfinished"}, "d"},
        {{.since = "2027-01-02"}, "e d c"},
        {{.since = "2027-01-01T09:00:00.000Z", .until = "2027-01-02T08:00:00.000Z"}, "c b"},
        {{.machine = "mill", .direction = "send"}, "d"},
        {{.machine = "x' OR '1'='1"}, ""},
        {{.limit = 2}, "e d"},
        {{.limit = 2, .offset = 2}, "c b"},
        {{.offset = 4}, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(Keys(store->List(c.query, &why)), c.keys) << why;
    }
    const auto all = store->List({}, &why);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rows[2].dosName, "A:\\" + quoted);
    EXPECT_EQ(all->rows[2].machine, "lathe-2");
    EXPECT_EQ(all->rows[1].result, std::nullopt);
    EXPECT_EQ(all->waiting, 0);
}

// A part of a name finds the rows a look at every row's names finds, whichever index or order
// the store reads them in: its characters as themselves (LIKE's % _ and \, quotes, a line
// break), case as written, parts of one and two characters, of many rows and of one, with the
// other filters and the pages.
TEST_P(StoreTest, APartOfANameFindsWhatAScanOfEveryRowFinds) {
    auto store = Open();
    ASSERT_TRUE(store);
    const std::pair<const char*, const char*> names[] = {
        {"A:\\NC\\O1234.NC", "/srv/nc/m01/O1234.NC"},
        {"A:\\NC\\O1234.NC", "/srv/nc/m02/O1234-BACK.NC"},
        {"A:\\NC\\O4321.NC", "/srv/nc/50%/O4321.NC"},
        {"A:\\NC\\A_B.NC", "/srv/nc/a_b/AxB.NC"},
        {"A:\\O'5\".NC", "/srv/nc/O'5\".NC"},
        {"A:\\NC\\back.nc", "/srv/nc/Back/o1234.nc"},
        {"A:\\NC\\ÜBER.NC", "/srv/nc/Über/ÜBER.NC"},
        {"A:\\NC\\X.NC", "/srv/O1234.NC/X.NC"},
        {"A:\\NC\\LINE", "/srv/nc/line\nbreak.NC"},
        {"A:\\NC\\O1234.NC", ""},
        {"A:\\%_\\.NC", "/srv/nc/%_\\.NC"},
        {"A:\\NC\\O1234-BACK.NC", "/srv/nc/m01/O1234-BACK.NC"},
    };
    std::vector<Row> rows;
    std::string why;
    for (const auto& [dos, host] : names) {
        Row r = Transfer("r" + std::to_string(rows.size()), rows.size() % 3 ? "lathe-2" : "mill", "", "send",
                         "2027-01-01T08:00:00.000Z", "done");
        r.dosName = dos;
        r.hostPath = host;
        ASSERT_EQ(store->Write(r, &why), Written::Yes) << why;
        rows.push_back(r);
    }
    const char* parts[] = {"%", "_", "\\", "%_\\", "'", "\"", "O'5\"", "50%", "A_B", "a_b", "AxB", "O1234.NC",
                           "1234-BACK", "o1234.nc", "BACK", "back", "Back", "ÜBER", "Ü", "ber", "NC", "C", ".",
                           "34.N", "\n", "line\nbreak", "NC\n/srv", "/srv/O1234.NC/", "O1234.NC/X", "zzz"};
    const Query shapes[] = {{}, {.machine = "mill"}, {.limit = 2}, {.limit = 2, .offset = 1}, {.direction = "receive"}};
    for (const char* part : parts) {
        ASSERT_FALSE(ProgramOfSearch(part)) << part;  // a number is looked for as one, not in the names
        for (Query query : shapes) {
            query.program = part;
            std::string scanned;
            std::int64_t skipped = 0, kept = 0;
            for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
                const bool named = r->dosName.find(part) != std::string::npos ||
                                   r->hostPath.find(part) != std::string::npos;
                if (!named || (query.machine && r->machine != query.machine) ||
                    (query.direction && r->direction != query.direction))
                    continue;
                if (skipped++ < query.offset || (query.limit && kept >= *query.limit)) continue;
                ++kept;
                scanned += (scanned.empty() ? "" : " ") + r->key;
            }
            SCOPED_TRACE(std::string("part ") + part + " machine " + query.machine.value_or("") + " limit " +
                         std::to_string(query.limit.value_or(0)) + " offset " + std::to_string(query.offset));
            EXPECT_EQ(Keys(store->List(query, &why)), scanned) << why;
        }
    }
}

TEST_P(StoreTest, ARowIsWrittenByItsKeyAndItsEndIsNeverTakenBack) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string why;
    Row started = Transfer("k", "lathe-2", "O1.NC", "send", "2027-01-01T08:00:00.000Z", std::nullopt);
    started.fromBlock = "N1020";
    Row ended = started;
    ended.ended = "2027-01-01T08:01:00.000Z";
    ended.result = "done";
    ended.programBytes = 1234;
    ended.sha256 = "ab";
    ended.parityBlocks = "3,7";
    ASSERT_EQ(store->Write(started, &why), Written::Yes) << why;
    ASSERT_EQ(store->Write(ended, &why), Written::Yes) << why;
    // The start written again late (as a row handed on from the spool may be).
    ASSERT_EQ(store->Write(started, &why), Written::Yes) << why;
    const auto page = store->List({}, &why);
    ASSERT_TRUE(page) << why;
    ASSERT_EQ(page->rows.size(), 1u);
    EXPECT_EQ(page->rows[0].result, "done");
    EXPECT_EQ(page->rows[0].programBytes, 1234);
    EXPECT_EQ(page->rows[0].parityBlocks, "3,7");
    EXPECT_EQ(page->rows[0].server, "hall-1");
    EXPECT_EQ(page->rows[0].fromBlock, "N1020");
}

// The journal as the KALD before this one left it: its rows without their programs' numbers
// or the block a send began at, and no index of those numbers or of their names.
void AsTheKaldBefore(Kind kind, const std::string& where) {
    if (kind == Kind::Sqlite) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(where.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "DROP TRIGGER transfer_names_added; DROP TRIGGER transfer_names_removed; "
                               "DROP TRIGGER transfer_names_renamed; DROP TABLE transfer_names; "
                               "DROP INDEX transfers_program; DROP INDEX transfers_machine; "
                               "ALTER TABLE transfers DROP COLUMN program; ALTER TABLE transfers DROP COLUMN from_block",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
        return;
    }
    PGconn* conn = PQconnectdb(where.c_str());
    PGresult* r = PQexec(conn,
                         "DROP INDEX transfers_program, transfers_names_trigrams; "
                         "CREATE INDEX transfers_dos_name_trigrams ON transfers USING gin (dos_name gin_trgm_ops); "
                         "CREATE INDEX transfers_host_path_trigrams ON transfers USING gin (host_path gin_trgm_ops); "
                         "ALTER TABLE transfers DROP COLUMN program, DROP COLUMN from_block");
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
}

TEST_P(StoreTest, AnEarlierKaldsJournalIsSearchedByItsRowsProgramsOnceOpenedForWriting) {
    std::string why;
    {
        auto store = Open();
        ASSERT_TRUE(store);
        for (const auto& r : {Transfer("a", "lathe-2", "O1001.NC", "send", "2027-01-01T08:00:00.000Z", "done"),
                              Transfer("b", "mill", "O2001-BACK.NC", "receive", "2027-01-01T09:00:00.000Z", "done")})
            ASSERT_EQ(store->Write(r, &why), Written::Yes) << why;
    }
    AsTheKaldBefore(GetParam(), place.where);
    {
        // Only read, it is searched as it is, without what it lacks.
        auto reader = Open(false);
        ASSERT_TRUE(reader);
        EXPECT_EQ(Keys(reader->List({.program = "O1001"}, &why)), "a") << why;
        EXPECT_EQ(Keys(reader->List({.program = "BACK"}, &why)), "b") << why;
    }
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->Write(Transfer("c", "mill", "O01001.NC", "send", "2027-01-02T08:00:00.000Z", "done"), &why),
              Written::Yes)
        << why;
    const struct {
        Query query;
        const char* keys;
    } cases[] = {
        {{.program = "1001"}, "c a"},  {{.program = "O2001"}, "b"},  {{.program = "BACK"}, "b"},
        {{.program = "01.NC"}, "c a"}, {{.machine = "mill"}, "c b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(Keys(store->List(c.query, &why)), c.keys) << why;
    }
    if (GetParam() == Kind::Postgres) {
        // The index of both names stands in for each name's own.
        PGconn* conn = PQconnectdb(place.where.c_str());
        PGresult* r = PQexec(conn,
                             "SELECT string_agg(indexname, ' ' ORDER BY indexname) FROM pg_indexes WHERE "
                             "tablename = 'transfers' AND indexname LIKE '%trigrams'");
        EXPECT_EQ(PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : PQerrorMessage(conn),
                  std::string("transfers_names_trigrams"));
        PQclear(r);
        PQfinish(conn);
    }
}

TEST_P(StoreTest, EveryServersLineStatesAreReadBackTheLatestOfEach) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string why;
    ASSERT_TRUE(store->PutLineState({"hall-1", "lathe-2", R"({"state":"idle"})", "2027-01-01T08:00:00.000Z"}, &why))
        << why;
    ASSERT_TRUE(store->PutLineState(
        {"hall-2", "mill", R"({"state":"receiving","bytes":10})", "2027-01-01T08:00:01.000Z"}, &why))
        << why;
    ASSERT_TRUE(store->PutLineState(
        {"hall-1", "lathe-2", R"({"state":"sending","bytes":5})", "2027-01-01T08:00:02.000Z"}, &why))
        << why;
    const auto states = store->LineStates(&why);
    ASSERT_TRUE(states) << why;
    ASSERT_EQ(states->size(), 2u);
    EXPECT_EQ((*states)[0].server + " " + (*states)[0].machine + " " + (*states)[0].state + " " + (*states)[0].updated,
              R"(hall-1 lathe-2 {"state":"sending","bytes":5} 2027-01-01T08:00:02.000Z)");
    EXPECT_EQ((*states)[1].server + " " + (*states)[1].machine, "hall-2 mill");
}

TEST_P(StoreTest, TheJournalWritesEachTransferWithItsServerAndKaldJournalListsIt) {
    std::vector<std::string> told;
    Journal journal(place.where, [&](const std::string& line) { told.push_back(line); }, {"hall-2", place.spool});
    TransferWatch watch;
    watch.Listen(journal);
    for (const char* name : {"O1001.NC", "O'2\".NC"}) {
        watch.Start({.direction = TransferDirection::Send,
                     .dosName = name,
                     .hostPath = std::string("/srv/nc/") + name,
                     .port = "/dev/ttyUSB0",
                     .settings = "9600,N,8,1",
                     .machine = "lathe-2",
                     .programSize = 3});
        watch.ProgramBytes("abc");
        watch.End(TransferResult::Done);
    }
    EXPECT_TRUE(told.empty()) << told.front();
    std::ostringstream out, err;
    ASSERT_EQ(PrintJournal({.path = place.where, .spool = place.spool, .last = std::nullopt, .json = true}, out, err),
              0)
        << err.str();
    std::istringstream lines(out.str());
    std::vector<std::string> objects;
    for (std::string line; std::getline(lines, line);) objects.push_back(line);
    ASSERT_EQ(objects.size(), 2u) << out.str();
    EXPECT_NE(objects[0].find(R"("server":"hall-2")"), std::string::npos) << objects[0];
    EXPECT_NE(objects[1].find(R"("dos_name":"O'2\".NC")"), std::string::npos) << objects[1];
    EXPECT_NE(objects[1].find(R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")"),
              std::string::npos)
        << objects[1];
}

TEST(PostgresJournal, AUrlIsShownWithoutItsPassword) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"postgresql://kald:s3cr@t@db.shop/kald", "postgresql://kald@db.shop/kald"},
        {"postgres://kald:pw@db:5433/j?sslmode=require", "postgres://kald@db:5433/j?sslmode=require"},
        {"postgresql://kald@db/kald?password=pw&sslmode=require", "postgresql://kald@db/kald?sslmode=require"},
        {"postgresql:///kald?host=/run/postgresql&password=pw", "postgresql:///kald?host=/run/postgresql"},
        {"postgresql://db/kald?password=pw", "postgresql://db/kald"},
        {"postgresql://db:5432/kald", "postgresql://db:5432/kald"},
    };
    for (const auto& c : cases) EXPECT_EQ(WithoutPassword(c.url), c.shown) << c.url;
}

// A port of this host where nothing listens: one the system gave and took back.
int RefusingPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(PostgresJournal, NoMessageOfTheDatabaseTellsItsPassword) {
    TempDir dir;
    const std::string refused = "postgresql://kald:SECRET@127.0.0.1:" + std::to_string(RefusingPort()) + "/kald";
    // libpq quotes a malformed URL whole, or the malformed part of it, in its message.
    for (const std::string& url :
         {std::string("postgres://kald:SECRET@[::1/x"), refused, std::string("postgresql://kald:SE%zzCRET@db/kald"),
          std::string("postgresql://kald@[::1/x?password=SE%43RET")}) {
        SCOPED_TRACE(url);
        std::ostringstream out, err;
        EXPECT_EQ(
            PrintJournal({.path = url, .spool = dir / "spool.sqlite3", .last = std::nullopt, .json = false}, out, err),
            1);
        std::vector<std::string> told;
        {
            Journal journal(url, [&](const std::string& line) { told.push_back(line); }, {"hall-1", ""});
            TransferWatch watch;
            watch.Listen(journal);
            watch.Start({.direction = TransferDirection::Send,
                         .dosName = "O1.NC",
                         .hostPath = "/srv/nc/O1.NC",
                         .port = "/dev/ttyUSB0",
                         .settings = "9600,N,8,1",
                         .machine = "lathe",
                         .programSize = 0});
            watch.End(TransferResult::Done);
        }
        ASSERT_FALSE(told.empty());
        for (const std::string& message : {err.str(), told.front()}) {
            for (const char* secret : {"SECRET", "CRET", "%43RET"})
                EXPECT_EQ(message.find(secret), std::string::npos) << message;
            EXPECT_NE(message.find("kald@"), std::string::npos) << message;  // the URL is still named
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return info.param == Kind::Sqlite ? "Sqlite" : "Postgres"; });

// A process of its own, as a station is: it runs transfers when the test says so and tells
// the test when each step is done.
class Station {
public:
    Station(const std::string& url, const std::string& server, const std::string& machine, const std::string& spool) {
        int go[2], done[2];
        EXPECT_EQ(::pipe(go), 0);
        EXPECT_EQ(::pipe(done), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(go[1]);
            ::close(done[0]);
            Run(url, server, machine, spool, go[0], done[1]);
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(done[1]);
        go_ = go[1];
        done_ = done[0];
    }
    ~Station() {
        ::close(go_);
        ::close(done_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // Lets the station take its next step and waits until it has.
    void Step() { Go(), Done(); }
    void Go() { EXPECT_EQ(::write(go_, "g", 1), 1); }
    void Done() {
        char c;
        EXPECT_EQ(::read(done_, &c, 1), 1);
    }
    int Exit() {
        int status = -1;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    static constexpr int kBefore = 20, kAway = 10, kAfter = 20;

private:
    // Its steps: kBefore transfers and the start of one more; that transfer's end and kAway
    // more while the database is away; kAfter once it is back.
    static void Run(const std::string& url, const std::string& server, const std::string& machine,
                    const std::string& spool, int go, int done) {
        Journal journal(url, [](const std::string& line) { std::fprintf(stderr, "station: %s\n", line.c_str()); },
                        {server, spool});
        TransferWatch watch;
        watch.Listen(journal);
        int n = 0;
        auto start = [&] {
            const std::string name = "O" + std::to_string(++n) + "'\".NC";
            watch.Start({.direction = TransferDirection::Send,
                         .dosName = name,
                         .hostPath = "/srv/nc/" + name,
                         .port = "/dev/ttyUSB0",
                         .settings = "9600,N,8,1",
                         .machine = machine,
                         .programSize = 3});
            watch.ProgramBytes("abc");
        };
        auto transfer = [&] {
            start();
            watch.End(TransferResult::Done);
        };
        char c;
        auto step = [&](const std::function<void()>& work) {
            if (::read(go, &c, 1) != 1) ::_exit(1);
            work();
            if (::write(done, "d", 1) != 1) ::_exit(1);
        };
        step([&] {
            for (int i = 0; i < kBefore; ++i) transfer();
            start();
        });
        step([&] {
            watch.End(TransferResult::Done);
            for (int i = 0; i < kAway; ++i) transfer();
        });
        step([&] {
            for (int i = 0; i < kAfter; ++i) transfer();
        });
    }

    pid_t pid_ = -1;
    int go_ = -1, done_ = -1;
};

// Three stations of one server writing one SQLite journal at the same time, from its making on:
// none loses a row.
TEST(SqliteJournal, StationsWritingOneJournalAtOnceKeepEveryRow) {
    TempDir dir;
    const std::string path = dir / "journal.sqlite3";
    {
        Station lathe(path, "hall-1", "lathe", ""), mill(path, "hall-1", "mill", ""),
            press(path, "hall-1", "press", "");
        for (int step = 0; step < 3; ++step) {
            for (auto* s : {&lathe, &mill, &press}) s->Go();
            for (auto* s : {&lathe, &mill, &press}) s->Done();
        }
        for (auto* s : {&lathe, &mill, &press}) EXPECT_EQ(s->Exit(), 0);
    }
    std::string why;
    const auto store = OpenStore({path, ""}, false, &why);
    ASSERT_TRUE(store) << why;
    const int each = Station::kBefore + 1 + Station::kAway + Station::kAfter;
    for (const char* machine : {"lathe", "mill", "press"}) {
        const auto page = store->List({.machine = machine, .result = "done"}, &why);
        ASSERT_TRUE(page) << why;
        EXPECT_EQ(page->rows.size(), static_cast<std::size_t>(each)) << machine;
    }
}

// Each search reads the rows of its index, never the whole table: the journal keeps years.
TEST(SqliteJournal, EachSearchReadsThroughAnIndex) {
    TempDir dir;
    const std::string path = dir / "journal.sqlite3";
    std::string why;
    ASSERT_TRUE(OpenStore({path, ""}, true, &why)) << why;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const struct {
        Query query;
        const char* index;
    } cases[] = {
        {{.machine = "lathe-2", .limit = 50}, "transfers_machine"},
        {{.program = "O1234", .limit = 50}, "transfers_program"},
        {{.program = "1234-BACK", .limit = 50}, "transfer_names VIRTUAL TABLE"},
        {{.machine = "mill", .program = "BACK", .offset = 50}, "transfer_names VIRTUAL TABLE"},
    };
    for (const auto& c : cases) {
        std::vector<Value> values;
        const std::string sql = "EXPLAIN QUERY PLAN " + ListSql(Dialect::Sqlite, c.query, &values);
        SCOPED_TRACE(sql);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        std::string plan;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3))) + "\n";
        sqlite3_finalize(stmt);
        EXPECT_NE(plan.find(c.index), std::string::npos) << plan;
        EXPECT_EQ(plan.find("SCAN transfers\n"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;  // the index hands its rows in order
    }
    sqlite3_close(db);
}

std::string One(PGconn* conn, const std::string& sql) {
    PGresult* r = PQexec(conn, sql.c_str());
    std::string value =
        PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : PQerrorMessage(conn);
    PQclear(r);
    return value;
}

TEST(PostgresJournal, TwoServersWriteAtOnceAndWhatTheyDidWhileTheDatabaseWasAwayIsWrittenWhenItIsBack) {
    PostgresServer& server = Server();
    Empty(server.Url());
    TempDir dir;
    // Two lines of hall-1, whose rows wait in the one spool of that server, and one of hall-2.
    const std::string spool1 = dir / "hall-1-spool.sqlite3", spool2 = dir / "hall-2-spool.sqlite3";
    Station lathe(server.Url(), "hall-1", "lathe", spool1);
    Station mill(server.Url(), "hall-1", "mill", spool1);
    Station press(server.Url(), "hall-2", "press", spool2);
    Station* const all[] = {&lathe, &mill, &press};
    const auto step = [&] {
        // All at once: none waits for another.
        for (auto* s : all) s->Go();
        for (auto* s : all) s->Done();
    };
    step();
    // The database goes away with a transfer of each under way.
    server.Stop();
    step();
    server.Start();
    // A reader can tell the journal is behind: hall-1's transfers wait in its spool.
    std::string why;
    const auto reader = OpenStore({server.Url(), spool1}, false, &why);
    const auto behind = reader->List({.machine = "lathe"}, &why);
    ASSERT_TRUE(behind) << why;
    EXPECT_EQ(behind->rows.size(), static_cast<std::size_t>(Station::kBefore + 1));
    EXPECT_EQ(behind->waiting, 2 * (Station::kAway + 1));
    step();
    for (auto* s : all) EXPECT_EQ(s->Exit(), 0);

    PGconn* conn = PQconnectdb(server.Url().c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    const int each = Station::kBefore + 1 + Station::kAway + Station::kAfter;
    for (const char* machine : {"lathe", "mill", "press"}) {
        SCOPED_TRACE(machine);
        const std::string of = std::string(" FROM transfers WHERE machine = '") + machine + "'";
        EXPECT_EQ(One(conn, "SELECT count(*)" + of), std::to_string(each));
        EXPECT_EQ(One(conn, "SELECT count(DISTINCT dos_name)" + of + " AND result = 'done' AND ended IS NOT NULL"),
                  std::to_string(each));
        EXPECT_EQ(One(conn, "SELECT dos_name" + of + " ORDER BY id LIMIT 1"), "O1'\".NC");
    }
    EXPECT_EQ(One(conn, "SELECT count(*) FROM transfers WHERE server = 'hall-1'"), std::to_string(2 * each));
    PQfinish(conn);
    const auto after = reader->List({}, &why);
    ASSERT_TRUE(after) << why;
    EXPECT_EQ(after->waiting, 0);
}

}  // namespace
}  // namespace kald::journal
