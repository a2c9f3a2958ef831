/*
 * Writes an SQLite file by hand whose waiting table lacks the from_block column and holds one row,
 * then opens a Spool on it, adds a row and flushes. Both rows must reach the callback, the old one
 * first and without a fromBlock.
 */
#include "journal/spool.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/columns.h"
#include "support/temp_dir.h"

namespace kald::journal {
namespace {

using kald::testing::TempDir;

// Leaves fromBlock unset, so a test that needs a block number sets it itself.
Row Waiting(std::string key) {
    Row r;
    r.key = std::move(key);
    r.started = "2027-01-01T08:00:00.000Z";
    r.direction = "send";
    r.port = "/dev/ttyUSB0";
    r.settings = "9600,E,7,2,RS";
    r.hostPath = "/srv/nc/O1234.NC";
    r.dosName = "O1234.NC";
    return r;
}

// A spool an earlier KALD left, rows still waiting in it, takes the rows of this one beside
// them, and hands on both.
TEST(Spool, ASpoolOfAnEarlierKaldTakesTheNewColumnsAndKeepsItsRows) {
    const TempDir dir;
    const std::string path = dir / "spool.sqlite3";
    std::string earlier = "CREATE TABLE waiting (seq INTEGER PRIMARY KEY, place TEXT NOT NULL, " +
                          ColumnDefinitions(Dialect::Sqlite, true) + ");";
    const std::string added = ",\n    from_block TEXT";
    // erase would throw on npos, so a column list spelled differently stops here and prints the
    // text that was searched.
    ASSERT_NE(earlier.find(added), std::string::npos) << earlier;
    earlier.erase(earlier.find(added), added.size());
    // The place 'db' is the one the Spool below is opened with.
    earlier += "INSERT INTO waiting (place, key, started, direction, port, settings, host_path, dos_name) "
               "VALUES ('db', 'old', '2026-12-01T08:00:00.000Z', 'send', '/dev/ttyS0', '9600', '/srv/O1.NC', 'O1.NC');";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("PRAGMA journal_mode=WAL;" + earlier).c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);

    Spool spool(path, "db");
    Row restarted = Waiting("new");
    restarted.fromBlock = "N1020";
    std::string why;
    ASSERT_TRUE(spool.Add(restarted, &why)) << why;
    std::vector<Row> handed;
    // push_back returns nothing, so the comma expression supplies the callback's true.
    ASSERT_TRUE(spool.Flush([&](const Row& r) { return handed.push_back(r), true; }, &why)) << why;
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].key, "old");
    EXPECT_EQ(handed[0].fromBlock, std::nullopt);
    EXPECT_EQ(handed[1].key, "new");
    EXPECT_EQ(handed[1].fromBlock, "N1020");
}

}  // namespace
}  // namespace kald::journal
