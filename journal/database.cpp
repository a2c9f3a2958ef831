#include "journal/database.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kald::journal {

namespace {

// Times are UTC in ISO 8601; an unfinished row has no end and no result. The blocks of the
// first parity faults are a list of numbers, comma-separated.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS transfers (
    id            INTEGER PRIMARY KEY,
    key           TEXT,
    server        TEXT,
    started       TEXT NOT NULL,
    ended         TEXT,
    direction     TEXT NOT NULL,
    port          TEXT NOT NULL,
    settings      TEXT NOT NULL,
    machine       TEXT,
    host_path     TEXT NOT NULL,
    dos_name      TEXT NOT NULL,
    line_bytes    INTEGER NOT NULL DEFAULT 0,
    program_bytes INTEGER NOT NULL DEFAULT 0,
    blocks        INTEGER NOT NULL DEFAULT 0,
    sha256        TEXT,
    parity_faults INTEGER NOT NULL DEFAULT 0,
    parity_blocks TEXT NOT NULL DEFAULT '',
    line_errors   INTEGER NOT NULL DEFAULT 0,
    result        TEXT
);
CREATE TABLE IF NOT EXISTS line_states (
    server  TEXT NOT NULL,
    machine TEXT NOT NULL,
    state   TEXT NOT NULL,
    updated TEXT NOT NULL,
    PRIMARY KEY (server, machine)
);
)";

// The columns a journal of an earlier KALD lacks: its rows keep no key (they are complete, or
// never will be) and name no server.
constexpr const char* kKeyed = R"(
ALTER TABLE transfers ADD COLUMN key TEXT;
ALTER TABLE transfers ADD COLUMN server TEXT;
)";
constexpr const char* kKeyIndex = "CREATE UNIQUE INDEX IF NOT EXISTS transfers_key ON transfers (key);";

// Another KALD may add the columns this same moment: what counts is that they are there.
bool Keyed(sqlite3* db) {
    if (HasColumn(db, "transfers", "key")) return true;
    sqlite3_exec(db, kKeyed, nullptr, nullptr, nullptr);
    return HasColumn(db, "transfers", "key");
}

}  // namespace

bool HasColumn(sqlite3* db, const char* table, const char* column) {
    Statement find(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    find.Bind(1, std::string_view(table));
    find.Bind(2, std::string_view(column));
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
        !MakeDatabase(path, std::string("PRAGMA journal_mode=WAL;") + kSchema + kKeyIndex, why))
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
    sqlite3_busy_timeout(db, 100);
    // Write-ahead logging with synchronous NORMAL: a row written is the database's once the
    // process has handed it to the system, so a process killed at any moment leaves the
    // database whole; only a power loss may take the last rows, never the database itself.
    const char* setup = write ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;" : "";
    if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK ||
        (write && (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
                   !Keyed(db) ||
                   sqlite3_exec(db, kKeyIndex, nullptr, nullptr, nullptr) != SQLITE_OK))) {
        if (why) *why = LastError(db);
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
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

}  // namespace kald::journal
