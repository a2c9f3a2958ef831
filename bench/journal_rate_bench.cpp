// The journal's rows per second on each of its stores, beside a bare loop writing the same rows
// in the same run: KALD's journal hears whole transfers through the transfer watch (a row
// written at the start, completed at the end), and bare_rows.c inserts and completes the same
// rows with statements prepared once, through plain SQLite and plain libpq calls. SQLite writes
// a file in a temporary folder; PostgreSQL is a server of the benchmark's own on a Unix socket,
// started as the tests start theirs (fsync off for both writers alike).
//
//   kald_journal_rate_bench [rows]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bare_rows.h"
#include "journal/journal.h"
#include "platform/transfer_watch.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace {

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// rows transfers through the watch, each a row of the journal at where.
double Journal(const std::string& where, const std::string& spool, int rows) {
    kald::journal::Journal journal(where, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
                                   {"hall-1", spool});
    kald::TransferWatch watch;
    watch.Listen(journal);
    return Seconds([&] {
        for (int i = 0; i < rows; ++i) {
            watch.SetMachine("lathe-2");
            watch.Start({.direction = kald::TransferDirection::Receive,
                         .dosName = "O1001.NC",
                         .hostPath = "/srv/nc/O1001.NC",
                         .port = "/dev/ttyUSB0",
                         .settings = "9600,N,8,1,BIN,CS0,RS",
                         .machine = "lathe-2",
                         .programSize = std::nullopt});
            watch.LineBytes(3);
            watch.ProgramBytes("abc");
            watch.BlockEnded();
            watch.End(kald::TransferResult::Done);
        }
    });
}

void Report(const char* store, int rows, double kald, double bare) {
    std::printf("  %-10s  KALD's journal %9.0f rows/s   bare loop %9.0f rows/s   ratio KALD / bare %5.2f\n", store,
                rows / kald, rows / bare, kald / bare);
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (rows < 1) {
        std::fprintf(stderr, "usage: kald_journal_rate_bench [rows]\n");
        return 2;
    }
    kald::testing::TempDir dir("kald-journal-rate");
    std::printf("journal rate bench: %d transfers, each a row written at its start and completed at its end\n", rows);

    const double sqlite = Journal(dir / "kald.sqlite3", "", rows);
    double bareSqlite = 0;
    const double bareSqliteTime = Seconds([&] { bareSqlite = bare_rows_sqlite((dir / "bare.sqlite3").c_str(), rows); });
    if (bareSqlite != 0) return 1;
    Report("SQLite", rows, sqlite, bareSqliteTime);

    try {
        kald::testing::PostgresServer server;
        const double postgres = Journal(server.Url(), dir / "spool.sqlite3", rows);
        int bare = 0;
        const double barePostgres = Seconds([&] { bare = bare_rows_postgres(server.Url().c_str(), rows); });
        if (bare != 0) return 1;
        Report("PostgreSQL", rows, postgres, barePostgres);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kald_journal_rate_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
