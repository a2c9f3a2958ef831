#include "journal/sqlite_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "journal/database.h"
#include "journal/sql.h"

namespace kald::journal {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

FileKind JournalFileKind(const std::string& path, std::string* why) {
    // Looked at before it is opened: opening a serial device would raise its lines.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? FileKind::Missing : FileKind::Regular;
    // Opened without blocking, so that what has become a FIFO since is found too.
    if (S_ISREG(st.st_mode)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            if (::fstat(fd, &st) != 0) st.st_mode = S_IFREG;
            ::close(fd);
        }
    }
    if (S_ISREG(st.st_mode)) return FileKind::Regular;  // or SQLite says why it cannot be opened
    if (why) *why = std::string("is ") + KindOf(st.st_mode) + ", not a journal";
    return FileKind::Other;
}

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::string& path, bool write, std::string* why) {
    if (JournalFileKind(path, why) == FileKind::Other) return nullptr;
    sqlite3* db = OpenDatabase(path, write, why);
    if (!db) return nullptr;
    return std::unique_ptr<SqliteStore>(new SqliteStore(path, db));
}

SqliteStore::SqliteStore(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}

SqliteStore::~SqliteStore() {
    upsert_.reset();
    sqlite3_close(db_);
}

Written SqliteStore::Write(const Row& row, std::string* why) {
    static const std::string sql = UpsertSql(Dialect::Sqlite);
    if (!upsert_ || !upsert_->Ready()) upsert_ = std::make_unique<Statement>(db_, sql.c_str());
    if (upsert_->Ready()) {
        upsert_->Bind(RowValues(row));
        const int step = upsert_->Step();
        upsert_->Reset();
        if (step == SQLITE_DONE) return Written::Yes;
    }
    if (why) *why = LastError(db_);
    return Written::No;
}

std::optional<Page> SqliteStore::List(const Query& query, std::string* why) {
    std::vector<Value> values;
    // A journal of an earlier KALD, only read, is read as it is: rows with neither key nor
    // server, searched without the indexes it lacks.
    const Searchable has{.keyed = HasColumn(db_, "transfers", "server"),
                         .programs = HasColumn(db_, "transfers", "program"),
                         .names = Has(db_, "transfer_names"),
                         .by = HasColumn(db_, "transfers", "by")};
    const std::string sql = ListSql(Dialect::Sqlite, query, &values, has);
    Statement rows(db_, sql.c_str());
    if (!rows.Ready()) {
        if (why) *why = LastError(db_);
        return std::nullopt;
    }
    rows.Bind(values);
    Page page;
    int step;
    while ((step = rows.Step()) == SQLITE_ROW) page.rows.push_back(RowFrom([&](int c) { return rows.Text(c); }));
    if (step != SQLITE_DONE) {
        if (why) *why = LastError(db_);
        return std::nullopt;
    }
    return page;
}

bool SqliteStore::PutLineState(const LineState& state, std::string* why) {
    static const std::string sql = PutLineStateSql(Dialect::Sqlite);
    Statement put(db_, sql.c_str());
    if (put.Ready()) {
        put.Bind({{state.server}, {state.machine}, {state.state}, {state.updated}});
        if (put.Step() == SQLITE_DONE) return true;
    }
    if (why) *why = LastError(db_);
    return false;
}

std::optional<std::vector<LineState>> SqliteStore::LineStates(std::string* why) {
    std::vector<LineState> states;
    // A journal only read that no server has written a state to yet has none.
    if (!HasColumn(db_, "line_states", "state")) return states;
    Statement rows(db_, kLineStatesSql);
    int step = rows.Ready() ? SQLITE_ROW : SQLITE_ERROR;
    while (rows.Ready() && (step = rows.Step()) == SQLITE_ROW)
        states.push_back({rows.Text(0).value_or(""), rows.Text(1).value_or(""), rows.Text(2).value_or(""),
                          rows.Text(3).value_or("")});
    if (step != SQLITE_DONE) {
        if (why) *why = LastError(db_);
        return std::nullopt;
    }
    return states;
}

}  // namespace kald::journal
