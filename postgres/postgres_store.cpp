#include "postgres/postgres_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "journal/sql.h"

namespace kald::journal {

namespace {

// Made by whichever server comes first, and what an earlier KALD's tables lack added, in one
// transaction: the lock keeps two from doing it at once, which CREATE ... IF NOT EXISTS alone
// does not. The transaction stays open for the rest of the upgrade.
std::string Schema() {
    return std::string(R"(
SET client_min_messages TO warning;
BEGIN;
SELECT pg_advisory_xact_lock(4735210391);
CREATE TABLE IF NOT EXISTS transfers (
    id bigserial PRIMARY KEY,
    )") + ColumnDefinitions(Dialect::Postgres) +
           R"(
);
CREATE TABLE IF NOT EXISTS line_states (
    server  text NOT NULL,
    machine text NOT NULL,
    state   text NOT NULL,
    updated text NOT NULL,
    PRIMARY KEY (server, machine)
);
)";
}

// A machine's and a program's newest rows, and a version's (by its digest), are read from their
// index, not found in a scan.
constexpr const char* kIndexes = R"(
CREATE INDEX IF NOT EXISTS transfers_started ON transfers (started);
CREATE INDEX IF NOT EXISTS transfers_machine ON transfers (machine, id);
CREATE INDEX IF NOT EXISTS transfers_program ON transfers (program, id);
CREATE INDEX IF NOT EXISTS transfers_sha256 ON transfers (sha256, id);
COMMIT;
)";

// A part of a name is found through the index of the names' every three characters (pg_trgm,
// which ships with the server and which a database's owner may add), one index of both names
// together, so that a search reads one index, not one for each and the rows of both. Without it
// the search reads every row, and still finds them. A text in many names is found sooner in the
// newest rows than through the index, which the planner can tell only from a finer sample of
// the names than it takes by default; the sample is taken here, not left to the next vacuum.
// The index of each name alone, which an earlier KALD made, goes.
constexpr const char* kNames = R"(
BEGIN;
SELECT pg_advisory_xact_lock(4735210391);
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE INDEX IF NOT EXISTS transfers_names_trigrams ON transfers USING gin ((NAMES) gin_trgm_ops);
ALTER INDEX transfers_names_trigrams ALTER COLUMN 1 SET STATISTICS 250;
DROP INDEX IF EXISTS transfers_dos_name_trigrams, transfers_host_path_trigrams;
ANALYZE transfers;
COMMIT;
)";

std::string NamesSql() {
    std::string sql = kNames;
    sql.replace(sql.find("NAMES"), 5, kBothNames);
    return sql;
}

// Each program number is written to the rows an earlier KALD wrote, so many at a time.
constexpr int kFilledAtOnce = 10000;

// A database that does not answer holds a transfer's start no longer than this, in seconds.
constexpr const char* kConnectTimeout = "3";

// libpq's message may quote the URL, or a part of it as the password itself: neither is told.
std::string Masked(std::string message, const std::string& url) {
    const auto replace = [&](const std::string& text, const std::string& by) {
        if (text.empty()) return;
        for (auto at = message.find(text); at != std::string::npos; at = message.find(text, at + by.size()))
            message.replace(at, text.size(), by);
    };
    replace(url, WithoutPassword(url));
    for (const auto& password : Passwords(url)) replace(password, "****");
    return message;
}

std::string Message(pg_conn* conn, const std::string& url) {
    std::string m = conn ? PQerrorMessage(conn) : "out of memory";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    // libpq's message may run over lines: the operator is told one.
    for (auto& c : m)
        if (c == '\n' || c == '\t') c = ' ';
    return Masked(std::move(m), url);
}

class Result {
public:
    Result(pg_conn* conn, const std::string& sql, const std::vector<Value>& values) {
        std::vector<const char*> params;
        for (const auto& v : values) params.push_back(v.text ? v.text->c_str() : nullptr);
        result_ = PQexecParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(), nullptr,
                               nullptr, 0);
    }
    ~Result() { PQclear(result_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    bool Ok() const {
        const auto status = PQresultStatus(result_);
        return result_ && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
    }
    int Rows() const { return PQntuples(result_); }
    std::optional<std::string> Text(int row, int column) const {
        if (PQgetisnull(result_, row, column)) return std::nullopt;
        return std::string(PQgetvalue(result_, row, column),
                           static_cast<std::size_t>(PQgetlength(result_, row, column)));
    }

private:
    PGresult* result_ = nullptr;
};

bool Run(pg_conn* conn, const char* sql) {
    PGresult* r = PQexec(conn, sql);
    const auto status = PQresultStatus(r);
    PQclear(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

bool Named(pg_conn* conn) {
    Result named(conn, "SELECT to_regclass('transfers_names_trigrams') IS NOT NULL", {});
    return named.Ok() && named.Text(0, 0) == "t";
}

// The transfers table's columns as the database has them.
std::vector<std::string> ColumnsThere(pg_conn* conn) {
    Result r(conn,
             "SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema() AND "
             "table_name = 'transfers'",
             {});
    std::vector<std::string> names;
    for (int i = 0; r.Ok() && i < r.Rows(); ++i) names.push_back(r.Text(i, 0).value_or(""));
    return names;
}

// The program number of each row there, in the transaction that added its column: read and
// written so many rows at a time, so that a year of rows never sits in memory at once.
bool FillPrograms(pg_conn* conn) {
    for (std::string last = "0";;) {
        Result rows(conn,
                    "SELECT id, host_path, dos_name FROM transfers WHERE id > $1::bigint ORDER BY id LIMIT $2::bigint",
                    {{last}, {std::to_string(kFilledAtOnce)}});
        if (!rows.Ok()) return false;
        if (rows.Rows() == 0) return true;
        std::string ids, numbers;
        for (int i = 0; i < rows.Rows(); ++i) {
            Row row;
            row.hostPath = rows.Text(i, 1).value_or("");
            row.dosName = rows.Text(i, 2).value_or("");
            last = rows.Text(i, 0).value_or("0");
            if (const auto n = ProgramOfRow(row)) {
                ids += (ids.empty() ? "" : ",") + last;
                numbers += (numbers.empty() ? "" : ",") + std::to_string(*n);
            }
        }
        Result update(conn,
                      "UPDATE transfers SET program = v.program FROM unnest($1::bigint[], $2::bigint[]) AS "
                      "v(id, program) WHERE transfers.id = v.id",
                      {{"{" + ids + "}"}, {"{" + numbers + "}"}});
        if (!update.Ok()) return false;
    }
}

// The tables made, or an earlier KALD's given what they lack (its columns keep their names
// and types; the columns added are filled for the rows there), in one transaction.
bool Upgrade(pg_conn* conn) {
    if (!Run(conn, Schema().c_str())) return false;
    const auto there = ColumnsThere(conn);
    bool numbered = true;
    for (const Column& c : TransferColumns()) {
        if (std::find(there.begin(), there.end(), c.name) != there.end()) continue;
        const std::string add =
            std::string("ALTER TABLE transfers ADD COLUMN ") + c.name + (c.integer ? " bigint" : " text");
        if (!Run(conn, add.c_str())) return false;
        if (std::string(c.name) == "program") numbered = false;
    }
    return (numbered || FillPrograms(conn)) && Run(conn, kIndexes);
}

}  // namespace

PostgresStore::PostgresStore(std::string url, std::string spool, bool write) : url_(std::move(url)), write_(write) {
    if (!spool.empty()) spool_.emplace(std::move(spool), url_);
}

PostgresStore::~PostgresStore() { PQfinish(conn_); }

std::string PostgresStore::Name() const { return WithoutPassword(url_); }

void PostgresStore::Failed(std::string* why) {
    if (why) *why = Message(conn_, url_);
    if (PQstatus(conn_) == CONNECTION_BAD) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
}

bool PostgresStore::Connect(std::string* why) {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) return true;
    PQfinish(conn_);
    // The URL is the database name's value, which libpq expands in its place: what it says
    // wins over the defaults before it. The journal's texts are UTF-8 whatever the database
    // keeps them in, whatever the URL says.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr};
    const char* values[] = {kConnectTimeout, "kald", url_.c_str(), "UTF8", nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    prepared_ = false;
    if (PQstatus(conn_) != CONNECTION_OK) {
        if (why) *why = Message(conn_, url_);
        PQfinish(conn_);
        conn_ = nullptr;
        return false;
    }
    if (!Upgrade(conn_)) {
        // A reader may lack the right to make tables: what it reads tells whether they are there.
        if (write_) {
            Failed(why);
            PQfinish(conn_);
            conn_ = nullptr;
            return false;
        }
        Run(conn_, "ROLLBACK");
    } else {
        // Looked for first: what adds the index waits on the table's vacuum, which a connection
        // should not.
        if (!Named(conn_) && !Run(conn_, NamesSql().c_str())) Run(conn_, "ROLLBACK");
    }
    has_.names = Named(conn_);
    const auto there = ColumnsThere(conn_);
    has_.programs = std::find(there.begin(), there.end(), "program") != there.end();
    for (const Column& c : TransferColumns())
        if (c.keyed && c.read && std::find(there.begin(), there.end(), c.name) == there.end()) has_.lacking.push_back(c.name);
    return true;
}

bool PostgresStore::Upsert(const Row& row, std::string* why) {
    // Prepared once a connection: a journal writes the same statement twice a transfer.
    if (!prepared_) {
        PGresult* p = PQprepare(conn_, "upsert", UpsertSql(Dialect::Postgres).c_str(), 0, nullptr);
        prepared_ = PQresultStatus(p) == PGRES_COMMAND_OK;
        PQclear(p);
        if (!prepared_) {
            Failed(why);
            return false;
        }
    }
    const auto values = RowValues(row);
    std::vector<const char*> params;
    for (const auto& v : values) params.push_back(v.text ? v.text->c_str() : nullptr);
    PGresult* r = PQexecPrepared(conn_, "upsert", static_cast<int>(params.size()), params.data(), nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) Failed(why);
    return ok;
}

Written PostgresStore::Write(const Row& row, std::string* why) {
    std::string failure = away_.value_or("");
    // What waits is written first, so that the journal is never behind by more than the
    // database's own absence.
    if (!away_ && Connect(&failure) &&
        (!spool_ || spool_->Flush([&](const Row& waiting) { return Upsert(waiting, &failure); }, &failure)) &&
        Upsert(row, &failure))
        return Written::Yes;
    if (!conn_) away_ = failure;
    std::string spooled;
    if (spool_ && spool_->Add(row, &spooled)) {
        if (why) *why = failure;
        return Written::Waiting;
    }
    if (why) *why = failure + (spool_ ? "; nor can the row wait in " + spool_->Path() + ": " + spooled : "");
    return Written::No;
}

std::optional<Page> PostgresStore::List(const Query& query, std::string* why) {
    if (!Connect(why)) return std::nullopt;
    std::vector<Value> values;
    const std::string sql = ListSql(Dialect::Postgres, query, &values, has_);
    Result r(conn_, sql, values);
    if (!r.Ok()) {
        Failed(why);
        return std::nullopt;
    }
    Page page;
    for (int i = 0; i < r.Rows(); ++i) page.rows.push_back(RowFrom([&](int c) { return r.Text(i, c); }));
    if (spool_) page.waiting = spool_->Count();
    return page;
}

bool PostgresStore::PutLineState(const LineState& state, std::string* why) {
    if (!Connect(why)) return false;
    static const std::string sql = PutLineStateSql(Dialect::Postgres);
    Result r(conn_, sql, {{state.server}, {state.machine}, {state.state}, {state.updated}});
    if (r.Ok()) {
        // The web views that show every server's lines wait on this, not on a timer.
        PQclear(PQexec(conn_, "NOTIFY kald_lines"));
        return true;
    }
    Failed(why);
    return false;
}

std::optional<std::vector<LineState>> PostgresStore::LineStates(std::string* why) {
    if (!Connect(why)) return std::nullopt;
    Result r(conn_, kLineStatesSql, {});
    if (!r.Ok()) {
        Failed(why);
        return std::nullopt;
    }
    std::vector<LineState> states;
    for (int i = 0; i < r.Rows(); ++i)
        states.push_back({r.Text(i, 0).value_or(""), r.Text(i, 1).value_or(""), r.Text(i, 2).value_or(""),
                          r.Text(i, 3).value_or("")});
    return states;
}

}  // namespace kald::journal

extern "C" kald::journal::Store* kald_postgres_store(const kald::journal::StorePlace& place, bool write) {
    return new kald::journal::PostgresStore(place.where, place.spool, write);
}
