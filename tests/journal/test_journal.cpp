// The journal as the transfers write it and `kald journal` prints it: a row at the start that
// the end completes, a journal that cannot be written told once without stopping anything, and
// the table and JSON lines of what it holds.

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <sstream>

#include "journal/journal.h"
#include "journal/journal_list.h"
#include "support/temp_dir.h"

namespace kald::journal {
namespace {

using kald::testing::TempDir;

// One value of the journal's database.
std::string Query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string value = "<no row>";
    if (sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_text(stmt, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) : "<null>";
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

TransferStart Receiving(std::string dosName) {
    return {.direction = TransferDirection::Receive,
            .dosName = std::move(dosName),
            .hostPath = "/srv/nc/O1001.NC",
            .port = "/dev/ttyUSB0",
            .settings = "9600,N,8,1,BIN,CS0,RS",
            .machine = "",
            .programSize = std::nullopt};
}

class JournalTest : public ::testing::Test {
protected:
    std::string Row(const std::string& columns, int id = 1) {
        return Query(path, "SELECT " + columns + " FROM transfers WHERE id = " + std::to_string(id));
    }

    TempDir dir;
    std::string path = dir / "kald-journal.sqlite3";
    std::vector<std::string> told;
    Journal journal{path, [this](const std::string& line) { told.push_back(line); }};
    TransferWatch watch;
};

TEST_F(JournalTest, TheRowIsWrittenAtTheStartAndCompletedAtTheEnd) {
    watch.Listen(journal);
    watch.SetMachine("lathe-2");
    // 工 in Shift-JIS: the name is kept in UTF-8.
    watch.Start(Receiving("A:\\\x8D\x48.NC"));
    EXPECT_EQ(Row("ended IS NULL AND result IS NULL"), "1");
    EXPECT_EQ(Row("direction || ' ' || port || ' ' || settings || ' ' || machine || ' ' || host_path || ' ' || dos_name"),
              "receive /dev/ttyUSB0 9600,N,8,1,BIN,CS0,RS lathe-2 /srv/nc/O1001.NC A:\\工.NC");
    EXPECT_EQ(Row("started GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'"), "1");

    watch.LineBytes(3);
    watch.ProgramBytes("a");
    watch.ProgramBytes("bc");
    watch.BlockEnded();
    for (int block = 1; block <= 12; ++block) watch.ParityFault(block);
    watch.LineError(57);
    watch.End(TransferResult::Error, 57);
    EXPECT_EQ(Row("line_bytes || ' ' || program_bytes || ' ' || blocks || ' ' || parity_faults || ' ' || line_errors"),
              "3 3 1 12 1");
    EXPECT_EQ(Row("parity_blocks"), "1,2,3,4,5,6,7,8,9,10");
    EXPECT_EQ(Row("sha256"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Row("result"), "error 57");
    EXPECT_EQ(Row("ended >= started"), "1");
    // A reception recorded under a name of its own is kept by its final one.
    watch.Moved("/srv/nc/O1001-final.NC");
    EXPECT_EQ(Row("host_path"), "/srv/nc/O1001-final.NC");

    // The next transfer is a row of its own, hashed afresh.
    watch.Start(Receiving("B.NC"));
    watch.ProgramBytes("abc");
    watch.End(TransferResult::Signal, 15);
    EXPECT_EQ(Row("result || ' ' || sha256", 2), "signal 15 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Query(path, "PRAGMA journal_mode"), "wal");
    EXPECT_TRUE(told.empty());
}

// A reception named while it runs is so named at once, in the row others read meanwhile, and
// keeps the name at its end; once it has ended only its filing renames it.
TEST_F(JournalTest, ARunningRowTakesTheNameItIsGivenAtOnce) {
    watch.Listen(journal);
    watch.Start(Receiving("KR00A1FF.TMP"));
    watch.ProgramBytes("%\r\nO1001\r\n");
    Transfer named = watch.Current();
    named.start.dosName = "O1001.NC";
    journal.TransferNamed(named);
    EXPECT_EQ(Row("dos_name || ' ' || host_path || ' ' || (result IS NULL)"), "O1001.NC /srv/nc/O1001.NC 1");
    watch.End(TransferResult::Done);
    EXPECT_EQ(Row("dos_name || ' ' || result"), "O1001.NC done");
    named.start.dosName = "LATE.NC";
    journal.TransferNamed(named);
    EXPECT_EQ(Row("dos_name"), "O1001.NC");
}

TEST_F(JournalTest, AJournalThatCannotBeOpenedIsToldOnceAndTheTransfersGoOn) {
    Journal unwritable(dir / "missing/folder/journal.sqlite3", [this](const std::string& line) { told.push_back(line); });
    watch.Listen(unwritable);
    for (int i = 0; i < 2; ++i) {
        watch.Start(Receiving("A.NC"));
        watch.ProgramBytes("abc");
        watch.End(TransferResult::Done);
    }
    EXPECT_EQ(watch.Current().result, TransferResult::Done);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("missing/folder/journal.sqlite3 cannot be opened"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("the transfers go on without it"), std::string::npos) << told[0];
}

TEST_F(JournalTest, WhatIsNotARegularFileIsRefusedWithoutWaitingOnIt) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    dir.Dir("folder");
    const struct {
        std::string path;
        const char* kind;
    } cases[] = {{dir / "fifo", "a FIFO"}, {dir / "folder", "a directory"}, {"/dev/null", "a device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Opened for reading, a FIFO without a writer would hold the listing for ever.
        std::ostringstream out, err;
        EXPECT_EQ(PrintJournal({.path = c.path, .last = std::nullopt}, out, err), 2);
        EXPECT_EQ(err.str(), "kald: the journal " + c.path + " is " + c.kind + ", not a journal\n");

        std::vector<std::string> heard;
        Journal refused(c.path, [&](const std::string& line) { heard.push_back(line); });
        TransferWatch w;
        w.Listen(refused);
        for (int i = 0; i < 2; ++i) {
            w.Start(Receiving("A.NC"));
            w.End(TransferResult::Done);
        }
        EXPECT_EQ(w.Current().result, TransferResult::Done);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0], "the journal " + c.path + " cannot be opened: is " + c.kind +
                                ", not a journal; the transfers go on without it");
    }
}

TEST_F(JournalTest, AJournalOfAnEarlierKaldKeepsItsRowsAndTakesTheNewOnes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE transfers (id INTEGER PRIMARY KEY, started TEXT NOT NULL, ended TEXT, "
                           "direction TEXT NOT NULL, port TEXT NOT NULL, settings TEXT NOT NULL, machine TEXT, "
                           "host_path TEXT NOT NULL, dos_name TEXT NOT NULL, line_bytes INTEGER NOT NULL DEFAULT 0, "
                           "program_bytes INTEGER NOT NULL DEFAULT 0, blocks INTEGER NOT NULL DEFAULT 0, sha256 TEXT, "
                           "parity_faults INTEGER NOT NULL DEFAULT 0, parity_blocks TEXT NOT NULL DEFAULT '', "
                           "line_errors INTEGER NOT NULL DEFAULT 0, result TEXT);"
                           "INSERT INTO transfers (started, ended, direction, port, settings, host_path, dos_name, result) "
                           "VALUES ('2026-12-01T08:00:00.000Z', '2026-12-01T08:01:00.000Z', 'send', '/dev/ttyS0', "
                           "'9600', '/srv/OLD.NC', 'A:\\OLD.NC', 'done');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // Only read, it is listed as it is.
    std::ostringstream before, err;
    EXPECT_EQ(PrintJournal({.path = path, .last = std::nullopt, .json = true}, before, err), 0) << err.str();
    EXPECT_NE(before.str().find(R"("id":1,"server":null)"), std::string::npos) << before.str();

    watch.Listen(journal);
    watch.Start(Receiving("NEW.NC"));
    watch.End(TransferResult::Done);
    EXPECT_TRUE(told.empty()) << told.front();
    EXPECT_EQ(Row("dos_name || ' ' || result"), "A:\\OLD.NC done");
    EXPECT_EQ(Row("dos_name || ' ' || result || ' ' || length(key)", 2), "NEW.NC done 32");
}

// Who asked for a transfer is shown only when a row names someone, and the line still fits.
TEST_F(JournalTest, WhoAskedIsShownBesideTheRowsThatNameThem) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    watch.Listen(journal);
    TransferStart asked = Receiving("O1001.NC");
    asked.hostPath = "/srv/nc/programs/lathe/O1001.NC";
    asked.by = "aiko-of-the-night-shift";
    watch.Start(asked);
    watch.End(TransferResult::GivenUp);

    watch.Start(Receiving("O1002.NC"));
    std::ostringstream table, json, err;
    EXPECT_EQ(PrintJournal({.path = path, .last = std::nullopt}, table, err), 0);
    EXPECT_EQ(PrintJournal({.path = path, .last = std::nullopt, .json = true}, json, err), 0);
    std::istringstream lines(table.str());
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u) << table.str();
    EXPECT_TRUE(rows[0].ends_with("SHA-256  BY")) << rows[0];
    EXPECT_TRUE(rows[1].ends_with("\u2026hift")) << rows[1];
    EXPECT_NE(rows[1].find("\u2026O1001.NC"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("unfinished"), std::string::npos) << rows[2];
    for (const auto& row : rows) {
        // Every character here is one column: count all but UTF-8's continuation bytes.
        const auto columns = std::count_if(row.begin(), row.end(), [](char c) { return (c & 0xC0) != 0x80; });
        EXPECT_LT(columns, 80) << row;
    }
    EXPECT_NE(json.str().find("\"by\":\"aiko-of-the-night-shift\""), std::string::npos) << json.str();
    EXPECT_NE(json.str().find("\"by\":null"), std::string::npos) << json.str();
}

TEST_F(JournalTest, TheTableFitsEightyColumnsAndEachJsonLineIsOneObject) {
    // KALD runs with a UTF-8 locale: a character's columns are the terminal's.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    watch.Listen(journal);
    // A long name of wide characters (two columns each) and a control code in it.
    TransferStart start = Receiving("A:\\LONG.NC");
    start.hostPath = "/srv/nc/programs/";
    for (int i = 0; i < 12; ++i) start.hostPath += "加工";
    start.hostPath += "\x1B.NC";
    watch.Start(start);
    for (int block = 1; block <= 3; ++block) watch.ParityFault(block);
    watch.End(TransferResult::GivenUp);
    watch.Start(Receiving("O1001.NC"));  // never finished

    std::ostringstream table, err;
    EXPECT_EQ(PrintJournal({.path = path, .last = std::nullopt}, table, err), 0);
    std::istringstream lines(table.str());
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u) << table.str();
    EXPECT_TRUE(rows[0].starts_with("  ID STARTED (UTC)")) << rows[0];
    EXPECT_NE(rows[1].find("given up"), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find("\\x1B.NC"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("unfinished"), std::string::npos) << rows[2];
    for (const auto& row : rows) {
        std::mbstate_t state{};
        int columns = 0;
        wchar_t wc;
        for (const char* p = row.c_str(); *p;) {
            const auto n = std::mbrtowc(&wc, p, MB_CUR_MAX, &state);
            ASSERT_GT(n, 0u) << row;
            columns += ::wcwidth(wc) > 1 ? 2 : 1;
            p += n;
        }
        EXPECT_LE(columns, 80) << row;
    }

    std::ostringstream json;
    EXPECT_EQ(PrintJournal({.path = path, .last = 1, .json = true}, json, err), 0);
    const std::string lastLine = json.str();
    ASSERT_EQ(std::count(lastLine.begin(), lastLine.end(), '\n'), 1);
    const std::string object = lastLine.substr(0, lastLine.size() - 1);
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db, "SELECT json_valid(?1), json_extract(?1, '$.id'), json_type(?1, '$.result')", -1, &check, nullptr);
    sqlite3_bind_text(check, 1, object.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(check, 0), 1) << object;
    EXPECT_EQ(sqlite3_column_int(check, 1), 2) << object;
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 2)), "null") << object;
    sqlite3_finalize(check);
    sqlite3_close(db);

    std::ostringstream none;
    EXPECT_EQ(PrintJournal({.path = dir / "nothing.sqlite3", .last = std::nullopt}, none, err), 0);
    EXPECT_EQ(none.str(), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "nothing.sqlite3"));
}

}  // namespace
}  // namespace kald::journal
