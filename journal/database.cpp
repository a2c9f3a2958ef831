#include "journal/database.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "journal/columns.h"

namespace kald::journal {

namespace {

// How long a statement waits for another KALD's write, in milliseconds.
constexpr int kBusy = 100;

constexpr const char* kLineStates = R"(
CREATE TABLE IF NOT EXISTS line_states (
    server  TEXT NOT NULL,
    machine TEXT NOT NULL,
    state   TEXT NOT NULL,
    updated TEXT NOT NULL,
    PRIMARY KEY (server, machine)
);
)";

// A machine's and a program's newest rows, and a version's (by its digest), are read from their
// index, not found in a scan.
constexpr const char* kIndexes = R"(
CREATE UNIQUE INDEX IF NOT EXISTS transfers_key ON transfers (key);
CREATE INDEX IF NOT EXISTS transfers_machine ON transfers (machine, id);
CREATE INDEX IF NOT EXISTS transfers_program ON transfers (program, id);
CREATE INDEX IF NOT EXISTS transfers_sha256 ON transfers (sha256, id);
)";

// Every three characters of each row's names, kept by the table's own triggers whoever writes
// it (sqlite3 too), so that a part of a name is found without reading every row. Case counts,
// as it does in the search itself.
constexpr const char* kNames = R"(
CREATE VIRTUAL TABLE IF NOT EXISTS transfer_names USING fts5(
    dos_name, host_path, content='transfers', content_rowid='id', tokenize='trigram case_sensitive 1',
    detail='none', columnsize=0);
CREATE TRIGGER IF NOT EXISTS transfer_names_added AFTER INSERT ON transfers BEGIN
    INSERT INTO transfer_names (rowid, dos_name, host_path) VALUES (new.id, new.dos_name, new.host_path);
END;
CREATE TRIGGER IF NOT EXISTS transfer_names_removed AFTER DELETE ON transfers BEGIN
    INSERT INTO transfer_names (transfer_names, rowid, dos_name, host_path)
    VALUES ('delete', old.id, old.dos_name, old.host_path);
END;
CREATE TRIGGER IF NOT EXISTS transfer_names_renamed AFTER UPDATE OF dos_name, host_path ON transfers
WHEN old.dos_name IS NOT new.dos_name OR old.host_path IS NOT new.host_path BEGIN
    INSERT INTO transfer_names (transfer_names, rowid, dos_name, host_path)
    VALUES ('delete', old.id, old.dos_name, old.host_path);
    INSERT INTO transfer_names (rowid, dos_name, host_path) VALUES (new.id, new.dos_name, new.host_path);
END;
)";

std::string Tables() {
    return "CREATE TABLE IF NOT EXISTS transfers (\n    id INTEGER PRIMARY KEY,\n    " +
           ColumnDefinitions(Dialect::Sqlite) + "\n);\n" + kLineStates;
}

bool Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The program number of each row there, in the transaction that added its column.
bool FillPrograms(sqlite3* db) {
    std::vector<std::pair<std::int64_t, std::int64_t>> numbers;
    {
        Statement read(db, "SELECT id, host_path, dos_name FROM transfers");
        int step = SQLITE_ERROR;
        while (read.Ready() && (step = read.Step()) == SQLITE_ROW) {
            Row row;
            row.hostPath = read.Text(1).value_or("");
            row.dosName = read.Text(2).value_or("");
            if (const auto n = ProgramOfRow(row)) numbers.emplace_back(read.Int(0), *n);
        }
        if (step != SQLITE_DONE) return false;
    }
    Statement write(db, "UPDATE transfers SET program = ?2 WHERE id = ?1");
    for (const auto& [id, number] : numbers) {
        write.Bind(1, id);
        write.Bind(2, number);
        if (write.Step() != SQLITE_DONE) return false;
        write.Reset();
    }
    return write.Ready() || numbers.empty();
}

// Whether the journal has all this KALD's tables, columns and indexes.
bool Current(sqlite3* db) {
    for (const Column& c : TransferColumns())
        if (!HasColumn(db, "transfers", c.name)) return false;
    for (const char* name :
         {"line_states", "transfers_key", "transfers_machine", "transfers_program", "transfer_names"})
        if (!Has(db, name)) return false;
    return true;
}

// A journal of an earlier KALD gets what it lacks, its rows kept as they are: the columns a
// shop's journal already has keep their names and types, and what is added is filled for the
// rows there. Another KALD may do the same this moment: what counts is that it is done once.
bool Upgrade(sqlite3* db, std::string* why) {
    if (Current(db)) return true;
    // Filling a year's rows takes seconds, which another KALD opening now waits out.
    sqlite3_busy_timeout(db, 60000);
    bool ok = Exec(db, "BEGIN IMMEDIATE") && Exec(db, Tables());
    bool numbered = true;
    for (const Column& c : TransferColumns()) {
        if (!ok || HasColumn(db, "transfers", c.name)) continue;
        if (std::string(c.name) == "program") numbered = false;
        ok = Exec(db, std::string("ALTER TABLE transfers ADD COLUMN ") + c.name + (c.integer ? " INTEGER" : " TEXT"));
    }
    if (ok && !numbered) ok = FillPrograms(db);
    // Built from the rows there, the index is left in many pieces, each of which every search
    // reads through: merged into one, a part of a name is found in the newest rows at once.
    const bool named = Has(db, "transfer_names");
    ok = ok && Exec(db, kIndexes) && Exec(db, kNames) &&
         (named || Exec(db, "INSERT INTO transfer_names (transfer_names) VALUES ('rebuild'); "
                            "INSERT INTO transfer_names (transfer_names) VALUES ('optimize')")) &&
         Exec(db, "COMMIT");
    if (!ok && why) *why = LastError(db);
    if (!ok) Exec(db, "ROLLBACK");
    sqlite3_busy_timeout(db, kBusy);
    return ok;
}

}  // namespace

bool HasColumn(sqlite3* db, const char* table, const char* column) {
    Statement find(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    find.Bind(1, std::string_view(table));
    find.Bind(2, std::string_view(column));
    return find.Step() == SQLITE_ROW;
}

bool Has(sqlite3* db, const char* name) {
    Statement find(db, "SELECT 1 FROM sqlite_master WHERE name = ?1");
    find.Bind(1, std::string_view(name));
    return find.Step() == SQLITE_ROW;
}

std::string LastError(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

bool MakeDatabase(const std::string& path, const std::string& setup, std::string* why) {
    std::string made = path + ".XXXXXX";
    const int fd = ::mkstemp(made.data());
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    ::close(fd);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(made.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok && why) *why = LastError(db);
    // The last connection's close folds the log into the file, which stays in WAL mode.
    sqlite3_close(db);
    // Put in place only if no other process was first: link, unlike rename, replaces nothing.
    if (ok && ::link(made.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        if (why) *why = std::strerror(errno);
        ok = false;
    }
    ::unlink(made.c_str());
    return ok;
}

sqlite3* OpenDatabase(const std::string& path, bool write, std::string* why) {
    // Several stations may open a journal that is not there yet at the same moment: one of
    // them makes it, whole, and the others find it made.
    if (write && ::access(path.c_str(), F_OK) != 0 && errno == ENOENT &&
        !MakeDatabase(path, "PRAGMA journal_mode=WAL;" + Tables() + kIndexes + kNames, why))
        return nullptr;
    sqlite3* db = nullptr;
    const int flags = write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        if (why) *why = LastError(db);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    // Another KALD may be writing its own row this moment; a journal that stays locked for
    // longer is given up rather than hold the transfer.
    sqlite3_busy_timeout(db, kBusy);
    // Write-ahead logging with synchronous NORMAL: a row written is the database's once the
    // process has handed it to the system, so a process killed at any moment leaves the
    // database whole; only a power loss may take the last rows, never the database itself.
    const char* setup = write ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;" : "";
    if (!Exec(db, setup)) {
        if (why) *why = LastError(db);
        sqlite3_close(db);
        return nullptr;
    }
    if (write && !Upgrade(db, why)) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

Statement::Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::Bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::BindNull(int index) { sqlite3_bind_null(stmt_, index); }

void Statement::Bind(const std::vector<Value>& values, int first) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int index = first + static_cast<int>(i);
        const Value& v = values[i];
        if (!v.text) BindNull(index);
        else if (v.integer) Bind(index, static_cast<std::int64_t>(std::stoll(*v.text)));
        else Bind(index, std::string_view(*v.text));
    }
}

int Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

void Statement::Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::optional<std::string> Statement::Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (!text) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

}  // namespace kald::journal
