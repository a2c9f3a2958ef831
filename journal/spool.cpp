#include "journal/spool.h"

#include <sqlite3.h>

#include <string>
#include <vector>

#include "journal/columns.h"
#include "journal/database.h"
#include "journal/sql.h"
#include "journal/sqlite_store.h"

namespace kald::journal {

namespace {

// In a transaction that takes the write lock at once: a statement that reads and then writes
// would be refused outright, not made to wait, when another process writes meanwhile. A row
// waits as written, without the columns the database makes from the others.
std::string Schema() {
    return "BEGIN IMMEDIATE;\nCREATE TABLE IF NOT EXISTS waiting (\n    seq INTEGER PRIMARY KEY,\n    place TEXT NOT "
           "NULL,\n    " +
           ColumnDefinitions(Dialect::Sqlite, true) + "\n);\nCOMMIT;\n";
}

std::string AddSql() {
    std::string params = "?1";
    for (std::size_t i = 0; i < RowValues(Row{}, true).size(); ++i) params += ", ?" + std::to_string(i + 2);
    return "INSERT INTO waiting (place, " + ColumnNames(true) + ") VALUES (" + params + ")";
}

// A spool an earlier KALD made gets the columns added since; what waits there has none.
bool AddLackedColumns(sqlite3* db) {
    for (const Column& c : TransferColumns()) {
        if (!c.read || HasColumn(db, "waiting", c.name)) continue;
        const std::string add = std::string("ALTER TABLE waiting ADD COLUMN ") + c.name + (c.integer ? " INTEGER" : " TEXT");
        if (sqlite3_exec(db, add.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    }
    return true;
}

}  // namespace

Spool::~Spool() { sqlite3_close(db_); }

bool Spool::Open(bool create, std::string* why) {
    if (db_) return true;
    const FileKind kind = JournalFileKind(path_, why);
    if (kind == FileKind::Other || (kind == FileKind::Missing && !create)) return false;
    // Made whole by one of the processes that spool at once; the others find it made.
    if (kind == FileKind::Missing && !MakeDatabase(path_, "PRAGMA journal_mode=WAL;" + Schema(), why)) return false;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        if (why) *why = LastError(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // Several stations may spool at once; each waits its turn rather than lose its row.
    sqlite3_busy_timeout(db_, 2000);
    // A spool left empty by a process that died as it made it gets its table now.
    if (sqlite3_exec(db_, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, Schema().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK || !AddLackedColumns(db_)) {
        if (why) *why = LastError(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    return true;
}

bool Spool::Add(const Row& row, std::string* why) {
    if (!Open(true, why)) return false;
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (why) *why = LastError(db_);
        return false;
    }
    // A transfer's later row stands for its earlier one, which need not wait beside it.
    Statement earlier(db_, "DELETE FROM waiting WHERE place = ?1 AND key = ?2");
    earlier.Bind(1, std::string_view(place_));
    earlier.Bind(2, std::string_view(row.key));
    static const std::string sql = AddSql();
    Statement add(db_, sql.c_str());
    add.Bind(1, std::string_view(place_));
    add.Bind(RowValues(row, true), 2);
    if (earlier.Step() == SQLITE_DONE && add.Step() == SQLITE_DONE &&
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    if (why) *why = LastError(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool Spool::Flush(const std::function<bool(const Row&)>& write, std::string* why) {
    if (!Open(false, nullptr)) return true;  // nothing has ever waited
    // Read first and written one by one with no lock held: a station spooling meanwhile is
    // never kept waiting on the database. Two writers handing on the same row write it twice,
    // which a row written by its key allows.
    std::vector<Row> rows;
    {
        const std::string columns = RowSelect().replace(0, 2, "seq");
        Statement read(db_, ("SELECT " + columns + " FROM waiting WHERE place = ?1 ORDER BY seq").c_str());
        if (!read.Ready()) {
            if (why) *why = LastError(db_);
            return false;
        }
        read.Bind(1, std::string_view(place_));
        while (read.Step() == SQLITE_ROW) rows.push_back(RowFrom([&](int c) { return read.Text(c); }));
    }
    for (const Row& row : rows) {
        if (!write(row)) return false;
        Statement done(db_, "DELETE FROM waiting WHERE seq = ?1");
        done.Bind(1, row.id);
        if (done.Step() != SQLITE_DONE) {
            if (why) *why = LastError(db_);
            return false;
        }
    }
    return true;
}

std::int64_t Spool::Count() {
    if (!Open(false, nullptr)) return 0;
    Statement count(db_, "SELECT count(DISTINCT key) FROM waiting WHERE place = ?1");
    count.Bind(1, std::string_view(place_));
    return count.Step() == SQLITE_ROW ? count.Int(0) : 0;
}

}  // namespace kald::journal
