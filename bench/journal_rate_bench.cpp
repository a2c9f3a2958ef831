// The journal's rows per second on each of its stores, beside a bare loop writing the same rows
// in the same run: KALD's journal hears whole transfers through the transfer watch (a row
// written at the start, completed at the end), and bare_rows.c inserts and completes the same
// rows with statements prepared once, through plain SQLite and plain libpq calls. SQLite writes
// a file in a temporary folder; PostgreSQL is a server of the benchmark's own on a Unix socket,
// started as the tests start theirs (fsync off for both writers alike).
//
// The machine is shared: each store is measured in rounds, KALD and bare in turn, and the
// median of each is given with the least and largest ratio of a round.
//
//   kald_journal_rate_bench [rows] [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bare_rows.h"
#include "journal/journal.h"
#include "services/transfer_watch.h"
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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Rounds of KALD's journal and the bare loop in turn: each returns the seconds of its rows.
void Compare(const char* store, int rows, int rounds, const std::function<double(int)>& kald,
             const std::function<double(int)>& bare) {
    std::vector<double> k, b, ratio;
    for (int round = 0; round < rounds; ++round) {
        k.push_back(kald(round));
        b.push_back(bare(round));
        ratio.push_back(k.back() / b.back());
    }
    std::printf(
        "  %-10s  KALD's journal %7.0f rows/s   bare loop %7.0f rows/s   ratio KALD / bare %.2f (rounds %.2f to "
        "%.2f)\n",
        store, rows / Median(k), rows / Median(b), Median(k) / Median(b), *std::min_element(ratio.begin(), ratio.end()),
        *std::max_element(ratio.begin(), ratio.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (rows < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: kald_journal_rate_bench [rows] [rounds]\n");
        return 2;
    }
    kald::testing::TempDir dir("kald-journal-rate");
    std::printf(
        "journal rate bench: %d transfers a round, %d rounds, each a row written at its start and completed "
        "at its end\n",
        rows, rounds);
    const auto file = [&](const char* name, int round) { return dir / (name + std::to_string(round) + ".sqlite3"); };
    const auto failed = [] {
        std::fprintf(stderr, "kald_journal_rate_bench: the bare loop failed\n");
        std::exit(1);
    };
    Compare(
        "SQLite", rows, rounds, [&](int round) { return Journal(file("kald", round), "", rows); },
        [&](int round) {
            int status = 0;
            const double t = Seconds([&] { status = bare_rows_sqlite(file("bare", round).c_str(), rows); });
            if (status != 0) failed();
            return t;
        });
    try {
        kald::testing::PostgresServer server;
        Compare(
            "PostgreSQL", rows, rounds, [&](int) { return Journal(server.Url(), dir / "spool.sqlite3", rows); },
            [&](int round) {
                int status = 0;
                const double t = Seconds([&] { status = bare_rows_postgres(server.Url().c_str(), round, rows); });
                if (status != 0) failed();
                return t;
            });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kald_journal_rate_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
