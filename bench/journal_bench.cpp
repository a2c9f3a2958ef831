// What the journal costs a transfer, beside the bare form of the same work in the same run:
// KALD's journal hears a whole transfer through the transfer watch (its row written at the
// start, the program's bytes a block at a time as a reception hands them on, the row completed
// at the end), and bare_journal.c inserts and updates a row with plain SQLite calls and hashes the
// program in one call. Both write a database of their own, set up alike, in a temporary folder.
//
//   kald_journal_bench [transfers] [program KiB]

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bare_journal.h"
#include "journal/journal.h"
#include "services/transfer_watch.h"

namespace {

namespace fs = std::filesystem;

struct Cost {
    double wall = 0;  // seconds
    double cpu = 0;
};

double CpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Work>
Cost Measure(int transfers, Work work) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuNow();
    for (int i = 0; i < transfers; ++i) work(i);
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), CpuNow() - cpu};
}

// One reception as the watch hears it: the bytes on the line and of the program a block at a
// time, and each block's end.
void Transfer(kald::TransferWatch& watch, const std::string& program) {
    watch.Start({.direction = kald::TransferDirection::Receive,
                 .dosName = "O1001.NC",
                 .hostPath = "/srv/nc/O1001.NC",
                 .port = "/dev/ttyUSB0",
                 .settings = "9600,N,8,1,BIN,CS0,RS",
                 .machine = "",
                 .programSize = std::nullopt});
    for (std::size_t at = 0; at < program.size();) {
        const std::size_t end = std::min(program.find('\n', at), program.size() - 1) + 1;
        const std::string_view block(program.data() + at, end - at);
        watch.LineBytes(block.size());
        watch.ProgramBytes(block);
        if (block.back() == '\n') watch.BlockEnded();
        at = end;
    }
    watch.End(kald::TransferResult::Done);
}

}  // namespace

int main(int argc, char** argv) {
    const int transfers = argc > 1 ? std::atoi(argv[1]) : 500;
    const int kib = argc > 2 ? std::atoi(argv[2]) : 16;
    if (transfers < 1 || kib < 1) {
        std::fprintf(stderr, "usage: kald_journal_bench [transfers] [program KiB]\n");
        return 2;
    }
    std::string program;
    for (int n = 1; program.size() < static_cast<std::size_t>(kib) * 1024; ++n)
        program += "N" + std::to_string(n) + " G01 X" + std::to_string(n % 97) + ".5 Y-2.25 F120\r\n";
    program.resize(static_cast<std::size_t>(kib) * 1024);

    char folder[] = "/tmp/kald-journal-bench-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const fs::path dir = folder;

    // The watch alone, with nobody listening: what every transfer pays without a journal.
    kald::TransferWatch idle;
    const Cost watchOnly = Measure(transfers, [&](int) { Transfer(idle, program); });

    kald::journal::Journal journal((dir / "kald.sqlite3").string(), [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
    });
    kald::TransferWatch watch;
    watch.Listen(journal);
    const Cost kald = Measure(transfers, [&](int) { Transfer(watch, program); });

    sqlite3* db = nullptr;
    if (bare_journal_open((dir / "bare.sqlite3").c_str(), &db) != 0) return 1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(program.data());
    const Cost bare = Measure(transfers, [&](int) {
        if (bare_journal_transfer(db, "O1001.NC", bytes, program.size()) != 0) std::exit(1);
    });
    sqlite3_close(db);
    fs::remove_all(dir);

    const auto us = [&](double seconds) { return seconds * 1e6 / transfers; };
    const double journalWall = kald.wall - watchOnly.wall, journalCpu = kald.cpu - watchOnly.cpu;
    std::printf("journal bench: %d transfers of a %d KiB program, handed on a block at a time\n", transfers, kib);
    std::printf("  watch, nobody listening   %9.1f us wall  %9.1f us CPU a transfer\n", us(watchOnly.wall), us(watchOnly.cpu));
    std::printf("  KALD's journal            %9.1f us wall  %9.1f us CPU a transfer (the watch's share taken off)\n",
                us(journalWall), us(journalCpu));
    std::printf("  bare SQLite and SHA-256   %9.1f us wall  %9.1f us CPU a transfer\n", us(bare.wall), us(bare.cpu));
    std::printf("  ratio KALD / bare         %9.2f wall     %9.2f CPU\n", journalWall / bare.wall, journalCpu / bare.cpu);
    // The same program at 9600 bit/s, 10 bits a byte, takes this long on the line.
    const double lineSeconds = static_cast<double>(program.size()) * 10 / 9600;
    std::printf("  share of the transfer's %.1f s at 9600 bit/s: %.4f %%\n", lineSeconds,
                100 * journalWall / transfers / lineSeconds);
    return 0;
}
