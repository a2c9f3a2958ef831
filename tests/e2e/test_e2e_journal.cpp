// The journal as the real kald keeps it: a complete row with the program's SHA-256 for a send
// and a reception from the menu, `kald journal` as a table and as JSON lines, the parity faults
// the simulated NC put on the line counted as it counts them, a row left unfinished by SIGKILL
// in a database still whole, and a journal that cannot be opened stopping nothing.

#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "base/sha256.h"
#include "fixture.h"
#include "support/postgres_server.h"
#include "support/programs.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;
using testing::Output;

// A received program's digest: of the file as a send carries it, up to its end-of-file byte.
std::string ProgramSha(const std::string& stored) {
    EXPECT_EQ(stored.back(), '\x1A');
    return Sha256Hex(stored.substr(0, stored.find('\x1A')));
}

// The rows of a query, each its columns joined by "|", NULL as "<null>".
std::vector<std::string> Rows(const fs::path& db, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* handle = nullptr;
    // Read-only opening does not create a missing database, so a journal kald never wrote is a
    // failure here and not an empty result.
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << db << ": " << sqlite3_errmsg(handle);
        // SQLite usually hands out a handle even when opening fails; it carries the error text and
        // still has to be closed.
        sqlite3_close(handle);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
    // A statement that failed to prepare stays null: the loop is skipped, finalizing null does
    // nothing, and the caller gets no rows besides the recorded failure.
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const auto* text = sqlite3_column_text(stmt, c);
            // Integers come back as their text too, so a row of 1 and a NULL reads "1|<null>". The
            // pointer belongs to SQLite and lasts only until the next step, hence the copy.
            row += (c ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : std::string("<null>"));
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return rows;
}

class JournalE2e : public KaldFixture {
protected:
    fs::path Journal() const { return JournalFile(); }
};

TEST_F(JournalE2e, ASendAndAReceptionFromTheMenuEachLeaveOneCompleteRowWithTheProgramsSha256) {
    WriteConfig("9600\r\n");
    const std::string sent = "%\r\nO1001\r\nG01 X10\r\n%\r\n";
    Write(File("A1.NC"), sent);
    auto& s = StartWithPeer();

    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("2");
    ASSERT_TRUE(s.WaitUntil([&] { return s.RowUtf8(9).find("A1.NC") != std::string::npos; })) << s.ScreenText();
    s.SendKeys("\r");
    const std::string tape = Tape(InEvenParity("%\nO1001\nG01X10\n%\n"));
    ASSERT_TRUE(nc_.WaitForBytes(tape.size())) << s.ScreenText();
    EXPECT_EQ(nc_.ReadAvailable(), tape);

    ASSERT_NO_FATAL_FAILURE(BeginReception("R1.NC"));
    nc_.Write(InEvenParity("%\nG02 Y5\n%\n"));
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("4");
    ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();

    // Nothing of the journal among the programs, where the send dialog would offer it to the NC.
    for (const auto& entry : fs::directory_iterator(File("")))
        EXPECT_EQ(entry.path().filename().string().find("journal"), std::string::npos) << entry.path();

    // The dialog names the file from drive A:'s root.
    EXPECT_EQ(Rows(Journal(), "SELECT dos_name LIKE 'A:\\%\\A1.NC' FROM transfers WHERE id = 1"),
              std::vector<std::string>{"1"});
    const auto rows = Rows(Journal(),
                           "SELECT direction, host_path, port, settings, line_bytes, program_bytes, blocks, "
                           "sha256, parity_faults, result, ended >= started FROM transfers ORDER BY id");
    const std::string stored = ReadFile(File("R1.NC"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "send|" + File("A1.NC").string() + "|" + nc_.SlavePath() + "|9600,N,8,1,BIN,RS|" +
                           std::to_string(tape.size()) + "|" + std::to_string(sent.size()) + "|4|" + Sha256Hex(sent) +
                           "|0|done|1");
    EXPECT_EQ(rows[1], "receive|" + File("R1.NC").string() + "|" + nc_.SlavePath() + "|9600,N,8,1,BIN,CS0,RS|" +
                           std::to_string(InEvenParity("%\nG02 Y5\n%").size()) + "|" + std::to_string(stored.size()) +
                           "|2|" + ProgramSha(stored) + "|0|done|1");

    // `kald journal`: a header and a row a transfer, each within the terminal's 80 columns.
    auto& list = Start({"journal"});
    ASSERT_EQ(list.WaitForExit(), 0) << list.ScreenText();
    EXPECT_TRUE(list.RowUtf8(1).starts_with("  ID STARTED (UTC)")) << list.ScreenText();
    EXPECT_TRUE(list.RowUtf8(2).find(" send ") != std::string::npos) << list.ScreenText();
    EXPECT_TRUE(list.RowUtf8(2).find("/A1.NC ") != std::string::npos) << list.ScreenText();
    EXPECT_TRUE(list.RowUtf8(3).find(" recv ") != std::string::npos) << list.ScreenText();
    EXPECT_TRUE(list.RowUtf8(3).find("/R1.NC ") != std::string::npos) << list.ScreenText();
    EXPECT_TRUE(list.RowUtf8(3).find(" done       " + ProgramSha(stored).substr(0, 8)) != std::string::npos)
        << list.ScreenText();
    for (int row = 1; row <= 4; ++row) EXPECT_EQ(list.RowUtf8(row).back(), ' ') << list.ScreenText();
    EXPECT_EQ(list.RowUtf8(4).find_first_not_of(' '), std::string::npos) << list.ScreenText();

    // --json: one object a line, every one of them valid JSON with the columns.
    const std::string json = Output(std::string(KALD_BINARY) + " journal --json --journal " + Journal().string());
    std::vector<std::string> objects;
    for (std::size_t at = 0, end; (end = json.find('\n', at)) != std::string::npos; at = end + 1)
        objects.push_back(json.substr(at, end - at));
    ASSERT_EQ(objects.size(), 2u) << json;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const std::string& o = objects[i];
        // SQLite's own JSON parser reads each line back.
        sqlite3* mem = nullptr;
        sqlite3_open(":memory:", &mem);
        sqlite3_stmt* check = nullptr;
        sqlite3_prepare_v2(mem, "SELECT json_valid(?1), json_extract(?1, '$.sha256'), json_extract(?1, '$.result')",
                           -1, &check, nullptr);
        sqlite3_bind_text(check, 1, o.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(check, 0), 1) << o;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 1))),
                  i == 0 ? Sha256Hex(sent) : ProgramSha(stored));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 2))), "done");
        sqlite3_finalize(check);
        sqlite3_close(mem);
    }
}

TEST_F(JournalE2e, TheParityFaultsCountedAreThoseTheSimulatedNcFlipped) {
    WriteConfig("9600\r\n");
    std::string program = "%\r\nO2002 (PARITY)\r\n";
    for (int n = 1; n <= 30; ++n) program += "N" + std::to_string(n) + " G01 X" + std::to_string(n * 7) + " Y-1.5\r\n";
    program += "M30\r\n%\r\n";
    Write(File("O2002.NC"), program);

    SessionOptions o;
    o.program = NCSIM_BINARY;
    o.args = {"--pty", "--punch", File("O2002.NC").string(), "--punch-delay", "1000", "--no-pacing",
              "--bad-parity", "7", "--store", folder_.path().string(), "--once"};
    // The NC's report is searched for row by row, so the terminal is made wide enough to keep its
    // list of blocks on one row.
    o.rows = 40;
    o.cols = 200;
    KaldSession nc(o);
    const std::regex first(R"(^kald-ncsim: line (\S+) at \d+ bit/s *$)");
    std::smatch m;
    // The match results point into this string, so it must outlive them and stay unchanged until
    // the groups are copied out.
    std::string row;
    ASSERT_TRUE(nc.WaitUntil([&] { return std::regex_match(row = nc.RowUtf8(1), m, first); })) << nc.ScreenText();
    const std::string line = m[1].str();

    auto& s = Start({"--com1", line});
    ASSERT_NO_FATAL_FAILURE(BeginReception("GOT.NC"));
    ASSERT_TRUE(s.WaitForText(kMenuPrompt)) << s.ScreenText();
    s.SendKeys("4");
    ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    ASSERT_EQ(nc.WaitForExit(), 0) << nc.ScreenText();

    // The lazy group leaves the blanks that pad the screen row outside the list of blocks.
    const std::regex report(R"(punched \d+ bytes; (\d+) bytes with wrong parity, on blocks ([0-9, ]+?) *$)");
    std::smatch r;
    int reportRow = 1;
    while (reportRow <= o.rows && !std::regex_search(row = nc.RowUtf8(reportRow), r, report)) ++reportRow;
    ASSERT_LE(reportRow, o.rows) << nc.ScreenText();
    const std::string flipped = r[1].str();
    std::string blocks = r[2].str();
    blocks.erase(std::remove(blocks.begin(), blocks.end(), ' '), blocks.end());
    // The journal keeps the first ten blocks.
    std::string firstTen;
    // Copies at most ten entries: "3,5" gives "3", then "5" with no comma after it, which ends the
    // loop early. For the last entry the length is oversized, and substr cuts it at the end of the
    // string.
    for (std::size_t at = 0, k = 0; k < 10 && at <= blocks.size(); ++k) {
        const auto comma = blocks.find(',', at);
        firstTen += (k ? "," : "") + blocks.substr(at, comma - at);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // With ten faults or fewer the list could never be longer than the journal keeps, and the cut
    // would go untested.
    EXPECT_GT(std::stoi(flipped), 10);
    EXPECT_EQ(Rows(Journal(), "SELECT parity_faults, parity_blocks, result FROM transfers"),
              std::vector<std::string>{flipped + "|" + firstTen + "|done"});
}

TEST_F(JournalE2e, ASignalDuringATransferCompletesItsRowAndSigkillLeavesItUnfinishedInAWholeDatabase) {
    WriteConfig("9600\r\n");
    struct Case {
        int signal;
        std::string row;  // ended, result
        std::string shown;
    };
    const Case cases[] = {
        {SIGTERM, "1|signal 15", " signal 15"},
        {SIGKILL, "<null>|<null>", " unfinished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        // Each case starts with no journal, so the query without a WHERE finds this run's row
        // alone.
        fs::remove(Journal());
        fs::remove(File("CUT.NC"));
        auto& s = StartWithPeer();
        ASSERT_NO_FATAL_FAILURE(BeginReception("CUT.NC"));
        // There is no closing %, so the reception is still open when the signal comes; seeing the
        // block on the screen proves it is under way.
        nc_.Write(InEvenParity("%\nG01 X10\n"));
        ASSERT_TRUE(s.WaitForText("G01X10")) << s.ScreenText();
        s.Signal(c.signal);
        // The codes are 143 for SIGTERM and 137 for SIGKILL. A process cannot catch SIGKILL, so
        // the second comes from how its end is reported, not from kald.
        ASSERT_EQ(s.WaitForExit(), 128 + c.signal);

        EXPECT_EQ(Rows(Journal(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        // "OR NULL" turns a false into NULL: a row with an end time gives 1, one without gives
        // "<null>", and the time itself stays out of the comparison.
        EXPECT_EQ(Rows(Journal(), "SELECT direction, dos_name, ended IS NOT NULL OR NULL, result FROM transfers"),
                  std::vector<std::string>{"receive|CUT.NC|" + c.row});
        auto& list = Start({"journal"});
        ASSERT_EQ(list.WaitForExit(), 0) << list.ScreenText();
        EXPECT_NE(list.RowUtf8(2).find(c.shown), std::string::npos) << list.ScreenText();
    }
}

TEST_F(JournalE2e, AJournalThatCannotBeOpenedIsToldOnceAfterTheScreenAndTheTransfersGoOn) {
    WriteConfig("9600\r\n");
    const std::string journal = File("no-such-folder").string() + "/journal.sqlite3";
    auto& s = StartWithPeer({"--journal", journal});
    // Two transfers are needed to show that the message is not repeated for each.
    for (const std::string name : {"ONE.NC", "TWO.NC"}) {
        ASSERT_NO_FATAL_FAILURE(BeginReception(name));
        nc_.Write(InEvenParity("%\nG01\n%\n"));
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        // The stored file has CR LF line ends and a closing 0x1A, just as a reception with a
        // working journal would be expected to leave it.
        EXPECT_EQ(ReadFile(File(name)), "%\r\nG01\r\n%\r\n\x1a");
        // Nothing is said while the screen is up.
        EXPECT_EQ(s.ScreenText().find("journal"), std::string::npos) << s.ScreenText();
    }
    s.SendKeys("4");
    ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();
    // The line as it was written: the rows it wraps over joined again.
    std::string screen = s.ScreenText();
    std::erase(screen, '\n');
    const std::string told = "kald: the journal " + journal + " cannot be opened";
    const auto at = screen.find(told);
    EXPECT_NE(at, std::string::npos) << screen;
    // Searching again from one past the first hit proves there is no second. If the first search
    // failed, npos + 1 wraps to 0 and this search merely repeats it.
    EXPECT_EQ(screen.find(told, at + 1), std::string::npos) << screen;
    EXPECT_NE(screen.find("the transfers go on without it"), std::string::npos) << screen;
    // kald must not create the absent folder in order to get its journal open.
    EXPECT_FALSE(fs::exists(File("no-such-folder")));
}

}  // namespace
}  // namespace kald::e2e

namespace kald::e2e {
namespace {

// kald.toml's journal on a PostgreSQL server of the test's own: each kald send a row under the
// server kald.toml names; a send while the database is away still done, its row waiting in the
// state folder until the next kald reaches the database and writes it.
TEST_F(JournalE2e, AShopsDatabaseTakesTheRowsOfEachKaldAndThoseOfATimeItWasAway) {
    std::unique_ptr<testing::PostgresServer> server;
    try {
        server = std::make_unique<testing::PostgresServer>();
    } catch (const std::exception& e) {
        FAIL() << "PostgreSQL cannot be started: " << e.what();
    }
    Write(File("kald.toml"), "journal = \"" + server->Url() + "\"\n[serve]\nserver = \"hall-2\"\n" +
                                 "[machine.lathe]\nport = \"" + nc_.SlavePath() + "\"\nspeed = 9600\n");
    Write(File("O'1\".NC"), "%\r\nG01\r\n%\r\n");
    SessionOptions wide;  // what kald says, a line a row
    wide.cols = 1000;
    const auto send = [&] {
        auto& s = Start({"send", "--machine", "lathe", "--quiet", "O'1\".NC"}, wide);
        EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
        return s.ScreenText();
    };
    const auto listed = [&] {
        auto& list = Start({"journal", "--json"}, wide);
        EXPECT_EQ(list.WaitForExit(), 0) << list.ScreenText();
        return list.ScreenText();
    };
    send();
    const std::string first = listed();
    EXPECT_NE(first.find(R"("server":"hall-2")"), std::string::npos) << first;
    EXPECT_NE(first.find(R"(\\O'1\".NC","line_bytes")"), std::string::npos) << first;

    server->Stop();
    const std::string away = send();
    EXPECT_NE(away.find("cannot be reached"), std::string::npos) << away;
    EXPECT_NE(away.find("its rows wait in " + (StateFolder() / "kald" / "journal-spool.sqlite3").string()),
              std::string::npos)
        << away;
    auto& unread = Start({"journal"});
    EXPECT_EQ(unread.WaitForExit(), 1) << unread.ScreenText();

    server->Start();
    EXPECT_NE(listed().find("the journal is behind: the rows of 1 transfers of this host wait"), std::string::npos);
    send();
    const std::string all = listed();
    const std::regex id(R"re("id":\d+,"server":"hall-2")re");
    EXPECT_EQ(std::distance(std::sregex_iterator(all.begin(), all.end(), id), std::sregex_iterator()), 3) << all;
    EXPECT_EQ(all.find("behind"), std::string::npos) << all;
}

}  // namespace
}  // namespace kald::e2e
