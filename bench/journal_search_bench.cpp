// The journal's searches on a journal of many rows, beside its newest page in the same run, on
// each store: a web view's first page is the newest rows, and a search (by machine, by a
// program's number, by a part of a file's name) is to cost it no more than a few times that.
// Each journal is made as the KALD before this one left it (no program numbers, no index of
// them or of the names), so that opening it for writing, timed too, is the upgrade a shop's
// journal gets. The query plans of the searches are printed after the figures.
//
// SQLite is a file in a temporary folder; PostgreSQL a server of the benchmark's own on a Unix
// socket, started as the tests start theirs. The machine is shared: each query runs in rounds,
// and the median of a round is given.
//
//   kald_journal_search_bench [rows] [rounds]

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "journal/sql.h"
#include "journal/store.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace {

using kald::journal::Query;

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "kald_journal_search_bench: %s\n", what.c_str());
    std::exit(1);
}

struct Search {
    const char* name;
    Query query;
};

// 20 machines, 5000 programs, each row's program and machine spread over the whole table; every
// 50th a backup kept as O1234-BACK.NC.
const std::vector<Search>& Searches() {
    static const std::vector<Search> searches = {
        {"newest page", {.limit = 50}},
        {"machine=lathe-07", {.machine = "lathe-07", .limit = 50}},
        {"program=O1234", {.program = "O1234", .limit = 50}},
        {"program=1234", {.program = "1234", .limit = 50}},
        {"program=1234-BACK (part of a name)", {.program = "1234-BACK", .limit = 50}},
        {"program=BACK (part of a name)", {.program = "BACK", .limit = 50}},
        {"program=O1234.NC (part of a name)", {.program = "O1234.NC", .limit = 50}},
        {"program=NC (part of a name, no index)", {.program = "NC", .limit = 50}},
        {"machine=mill-12&program=O0042", {.machine = "mill-12", .program = "O0042", .limit = 50}},
    };
    return searches;
}

// The rows, made by the database itself: the benchmark is of reading them. The columns, COLUMNS, are
// those a row is kept with, in their order.
constexpr const char* kSqliteRows = R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1),
r AS (SELECT i, (i * 7919) % 5000 + 1 AS p, (i * 31) % 20 + 1 AS m FROM n)
INSERT INTO transfers (COLUMNS)
SELECT printf('k%d', i), 'hall-1', printf('2026-%02d-%02dT08:00:00.000Z', i % 12 + 1, i % 28 + 1), NULL,
       CASE WHEN i % 2 THEN 'send' ELSE 'receive' END, '/dev/ttyUSB0', '9600,N,8,1',
       printf('%s-%02d', CASE WHEN m % 2 THEN 'lathe' ELSE 'mill' END, m),
       printf('/srv/nc/m%02d/O%04d%s.NC', m, p, CASE WHEN i % 50 = 7 THEN '-BACK' ELSE '' END),
       printf('A:\NC\O%04d.NC', p), 4800, 4700, 120, NULL, 0, '', 0, 'done', NULL, NULL
FROM r
)";

constexpr const char* kPostgresRows = R"(
INSERT INTO transfers (COLUMNS)
SELECT 'k' || i, 'hall-1', format('2026-%s-%sT08:00:00.000Z', lpad((i % 12 + 1)::text, 2, '0'),
       lpad((i % 28 + 1)::text, 2, '0')), NULL,
       CASE WHEN i % 2 = 1 THEN 'send' ELSE 'receive' END, '/dev/ttyUSB0', '9600,N,8,1',
       CASE WHEN m % 2 = 1 THEN 'lathe' ELSE 'mill' END || '-' || lpad(m::text, 2, '0'),
       format('/srv/nc/m%s/O%s%s.NC', lpad(m::text, 2, '0'), lpad(p::text, 4, '0'),
              CASE WHEN i % 50 = 7 THEN '-BACK' ELSE '' END),
       format('A:\NC\O%s.NC', lpad(p::text, 4, '0')), 4800, 4700, 120, NULL, 0, '', 0, 'done', NULL, NULL
FROM (SELECT i, (i * 7919) % 5000 + 1 AS p, (i * 31) % 20 + 1 AS m FROM generate_series(1, $1::bigint) AS i) AS r
)";

std::string Rows(const char* sql) {
    std::string text = sql;
    text.replace(text.find("COLUMNS"), 7, kald::journal::ColumnNames(true));
    return text;
}

void Sqlite(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) Fail(error ? error : "sqlite");
}

void Postgres(PGconn* conn, const std::string& sql, const std::vector<std::string>& values = {}) {
    std::vector<const char*> params;
    for (const auto& v : values) params.push_back(v.c_str());
    // Several statements at once only without parameters.
    PGresult* r = values.empty() ? PQexec(conn, sql.c_str())
                                 : PQexecParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                                params.data(), nullptr, nullptr, 0);
    const auto status = PQresultStatus(r);
    PQclear(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(PQerrorMessage(conn));
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each search's median time, a round being every search once, in turn.
std::vector<double> Measure(kald::journal::Store& store, int rounds, std::vector<std::size_t>* found) {
    std::vector<std::vector<double>> times(Searches().size());
    found->assign(Searches().size(), 0);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < Searches().size(); ++i) {
            std::string why;
            std::optional<kald::journal::Page> page;
            times[i].push_back(Seconds([&] { page = store.List(Searches()[i].query, &why); }));
            if (!page) Fail(why);
            (*found)[i] = page->rows.size();
        }
    }
    std::vector<double> medians;
    for (const auto& t : times) medians.push_back(Median(t));
    return medians;
}

void Report(const char* store, int rows, double upgrade, const std::vector<double>& medians,
            const std::vector<std::size_t>& found) {
    std::printf("  %s, %d rows (opened for writing the first time: %.1f s, its rows given their numbers and indexes)\n",
                store, rows, upgrade);
    for (std::size_t i = 0; i < medians.size(); ++i)
        std::printf("    %-36s %8.3f ms  %4zu rows  ratio to the newest page %5.2f\n", Searches()[i].name,
                    medians[i] * 1e3, found[i], medians[i] / medians[0]);
}

std::vector<const char*> Params(const std::vector<kald::journal::Value>& values) {
    std::vector<const char*> params;
    for (const auto& v : values) params.push_back(v.text ? v.text->c_str() : nullptr);
    return params;
}

void SqlitePlans(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Fail("sqlite open");
    std::printf("  SQLite query plans:\n");
    for (const auto& s : Searches()) {
        std::vector<kald::journal::Value> values;
        const std::string sql = "EXPLAIN QUERY PLAN " + ListSql(kald::journal::Dialect::Sqlite, s.query, &values);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int n = static_cast<int>(i + 1);
            if (values[i].integer) sqlite3_bind_int64(stmt, n, std::stoll(*values[i].text));
            else sqlite3_bind_text(stmt, n, values[i].text->c_str(), -1, SQLITE_TRANSIENT);
        }
        std::printf("    %s:\n", s.name);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            std::printf("      %s\n", reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
}

void PostgresPlans(PGconn* conn) {
    std::printf("  PostgreSQL query plans:\n");
    for (const auto& s : Searches()) {
        std::vector<kald::journal::Value> values;
        const std::string sql =
            "EXPLAIN (ANALYZE, COSTS OFF) " + ListSql(kald::journal::Dialect::Postgres, s.query, &values);
        const auto params = Params(values);
        PGresult* r = PQexecParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(), nullptr,
                                   nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) Fail(PQerrorMessage(conn));
        std::printf("    %s:\n", s.name);
        for (int i = 0; i < PQntuples(r); ++i) std::printf("      %s\n", PQgetvalue(r, i, 0));
        PQclear(r);
    }
}

// What the KALD before this one had: neither program numbers nor the indexes of the searches.
constexpr const char* kSqliteBefore =
    "DROP TRIGGER transfer_names_added; DROP TRIGGER transfer_names_removed; DROP TRIGGER transfer_names_renamed; "
    "DROP TABLE transfer_names; DROP INDEX transfers_program; DROP INDEX transfers_machine; "
    "ALTER TABLE transfers DROP COLUMN program";
constexpr const char* kPostgresBefore =
    "DROP INDEX transfers_program, transfers_machine, transfers_names_trigrams; "
    "ALTER TABLE transfers DROP COLUMN program";

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
    if (rows < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: kald_journal_search_bench [rows] [rounds]\n");
        return 2;
    }
    std::printf("journal search bench: %d rows, each query's median of %d rounds\n", rows, rounds);
    kald::testing::TempDir dir("kald-journal-search");
    std::vector<std::size_t> found;
    std::string why;

    const std::string path = dir / "journal.sqlite3";
    if (!kald::journal::OpenStore({path, ""}, true, &why)) Fail(why);
    {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite open");
        Sqlite(db, kSqliteBefore);
        sqlite3_stmt* fill = nullptr;
        sqlite3_prepare_v2(db, Rows(kSqliteRows).c_str(), -1, &fill, nullptr);
        sqlite3_bind_int(fill, 1, rows);
        if (sqlite3_step(fill) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
        sqlite3_finalize(fill);
        sqlite3_close(db);
    }
    {
        std::unique_ptr<kald::journal::Store> store;
        const double upgrade = Seconds([&] { store = kald::journal::OpenStore({path, ""}, true, &why); });
        if (!store) Fail(why);
        const auto medians = Measure(*store, rounds, &found);
        Report("SQLite", rows, upgrade, medians, found);
    }
    SqlitePlans(path);

    try {
        kald::testing::PostgresServer server;
        const auto reach = [&] {
            auto store = kald::journal::OpenStore({server.Url(), ""}, true, &why);
            std::string ignored;
            if (!store || !store->List({.limit = 1}, &ignored)) Fail(why + ignored);
            return store;
        };
        reach();
        PGconn* conn = PQconnectdb(server.Url().c_str());
        if (PQstatus(conn) != CONNECTION_OK) Fail(PQerrorMessage(conn));
        Postgres(conn, kPostgresBefore);
        Postgres(conn, Rows(kPostgresRows), {std::to_string(rows)});
        std::unique_ptr<kald::journal::Store> store;
        const double upgrade = Seconds([&] { store = reach(); });
        Postgres(conn, "VACUUM ANALYZE transfers");
        const auto medians = Measure(*store, rounds, &found);
        Report("PostgreSQL", rows, upgrade, medians, found);
        PostgresPlans(conn);
        PQfinish(conn);
    } catch (const std::exception& e) {
        Fail(e.what());
    }
    return 0;
}
