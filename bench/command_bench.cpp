// What the subcommands cost on the line, beside the bare C programs doing the same work in the
// same run: `kald send` against bare_writer and `kald receive` (its journal on, as a user runs
// it) against bare_reader, each through a pseudo-terminal whose far end the bench plays as fast
// as it goes; CPU per MiB of program and throughput, every process measured whole (wait4).
// And the journal's cost to a whole process: the same small `kald send` with the journal and
// without, beside bare_journal_run doing the journal's SQLite work and hash and the same
// process without it. The reception and the journal are measured `runs` times, and the table
// at the end gives each ratio's least, median and largest value.
//
//   kald_command_bench KALD BARE_READER BARE_WRITER BARE_JOURNAL [MiB] [transfers] [runs]

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tools/ncsim/parity.h"
#include "tools/ncsim/pty.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Run {
    double cpu = 0;      // seconds of user and system time, every thread
    double seconds = 0;  // from the first byte on the line to the last
};

pid_t Spawn(const fs::path& folder, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        // The journal goes with the rest into the run's folder, never the user's state folder.
        setenv("XDG_STATE_HOME", folder.c_str(), 1);
        // The progress line and the summaries are not what is measured.
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

double Reap(pid_t pid, bool stop = false) {
    if (stop) kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A program as the NC punches it (even parity) and as a file holds it.
std::string ProgramText(std::size_t bytes) {
    std::string text = "%\r\n";
    for (int n = 1; text.size() < bytes; ++n) text += "N" + std::to_string(n) + " G01 X12.345 Y-67.890 F300\r\n";
    return text + "%\r\n";
}

std::string Punched(const std::string& text) {
    std::string line;
    for (char c : text)
        if (c != '\r') line += static_cast<char>(kald::ncsim::WithEvenParity(static_cast<std::uint8_t>(c)));
    return line;
}

// Reads the far end until DC4 has come; the seconds from the first byte to it.
double ReadTape(int master) {
    char buf[4096];
    Clock::time_point first{};
    bool started = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return -1;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return -1;
        if (!started) first = Clock::now();
        started = true;
        if (std::memchr(buf, 0x14, static_cast<std::size_t>(n)))
            return std::chrono::duration<double>(Clock::now() - first).count();
    }
}

Run Send(const fs::path& folder, const std::vector<std::string>& args) {
    auto nc = kald::ncsim::OpenPty(9600);
    std::vector<std::string> full = args;
    for (auto& a : full)
        if (a == "LINE") a = nc.slavePath;
    const pid_t pid = Spawn(folder, full);
    // The far end of a pseudo-terminal reads nothing until the near one is open.
    WaitFor([&] { return kald::ncsim::SlaveOpen(nc.master.get()); });
    Run r;
    r.seconds = ReadTape(nc.master.get());
    r.cpu = Reap(pid);
    return r;
}

// The bytes to the far end as fast as it takes them.
void WriteAll(int master, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{master, POLLOUT, 0};
        poll(&p, 1, 100);
    }
}

Run Receive(const fs::path& folder, const std::vector<std::string>& args, const fs::path& listening, bool bare,
            const std::string& bytes) {
    auto nc = kald::ncsim::OpenPty(9600);
    std::vector<std::string> full = args;
    for (auto& a : full)
        if (a == "LINE") a = nc.slavePath;
    const pid_t pid = Spawn(folder, full);
    WaitFor([&] { return kald::ncsim::SlaveOpen(nc.master.get()) && (listening.empty() || fs::exists(listening)); });
    std::this_thread::sleep_for(100ms);
    Run r;
    const auto start = Clock::now();
    WriteAll(nc.master.get(), bytes);
    // KALD ends at the second "%"; the bare reader waits to be told, once it has closed its file.
    if (!bare) {
        r.cpu = Reap(pid);
    } else {
        WaitFor([&] { return !kald::ncsim::SlaveOpen(nc.master.get()); });
        r.cpu = Reap(pid, true);
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

void Row(const char* what, double kald, double bare, const char* unit) {
    if (bare > 0) std::printf("%-46s %10.3f %10.3f %8.2f   %s\n", what, kald, bare, kald / bare, unit);
    else std::printf("%-46s %10.3f %10s %8s   %s\n", what, kald, "-", "-", unit);
}

// Every ratio of every run, by name, for the table at the end.
std::map<std::string, std::vector<double>> figures;
std::vector<std::string> order;

void Note(const std::string& name, double value) {
    if (!figures.count(name)) order.push_back(name);
    figures[name].push_back(value);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: kald_command_bench KALD BARE_READER BARE_WRITER BARE_JOURNAL [MiB] [transfers] [runs]\n");
        return 2;
    }
    const std::string kald = fs::absolute(argv[1]);
    const std::string bareReader = fs::absolute(argv[2]);
    const std::string bareWriter = fs::absolute(argv[3]);
    const std::string bareJournal = fs::absolute(argv[4]);
    const double mib = argc > 5 ? std::atof(argv[5]) : 8;
    const int transfers = argc > 6 ? std::max(1, std::atoi(argv[6])) : 20;
    const int runs = argc > 7 ? std::max(1, std::atoi(argv[7])) : 3;

    char pattern[] = "/tmp/kald-command-bench-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    const std::string text = ProgramText(static_cast<std::size_t>(mib * 1024 * 1024));
    std::ofstream(folder / "BIG.NC", std::ios::binary) << text;
    std::ofstream(folder / "SMALL.NC", std::ios::binary) << ProgramText(2000);
    const double size = text.size() / (1024.0 * 1024.0);

    std::printf("%-46s %10s %10s %8s\n", "", "kald", "bare", "ratio");
    {
        const Run k =
            Send(folder, {kald, "send", "--com1", "LINE", "--speed", "9600", "--quiet", "--no-journal", "BIG.NC"});
        const Run b = Send(folder, {bareWriter, "LINE", (folder / "BIG.NC").string()});
        Row("send through a pseudo-terminal: CPU ms per MiB", 1000 * k.cpu / size, 1000 * b.cpu / size, "");
        Row("send through a pseudo-terminal: MiB/s", size / k.seconds, size / b.seconds, "");
    }
    const std::string punched = Punched(text);
    for (int run = 1; run <= runs; ++run) {
        std::printf("run %d of %d\n", run, runs);
        {
            fs::remove(folder / "GOT.NC");
            const Run k = Receive(folder, {kald, "receive", "--com1", "LINE", "--speed", "9600", "--quiet", "--force", "GOT.NC"},
                                  folder / "GOT.NC.partial", false, punched);
            const Run b = Receive(folder, {bareReader, "LINE", (folder / "BARE.NC").string()}, {}, true, punched);
            Row("receive at full speed, journal on: CPU ms/MiB", 1000 * k.cpu / size, 1000 * b.cpu / size, "");
            Row("receive at full speed, journal on: MiB/s", size / k.seconds, size / b.seconds, "");
            Note("receive full speed: CPU per MiB, kald / per-line reader", k.cpu / b.cpu);
            Note("receive full speed: throughput, kald / per-line reader", b.seconds / k.seconds);
            if (fs::file_size(folder / "GOT.NC") != fs::file_size(folder / "BARE.NC"))
                std::printf("  (the two files differ in size)\n");
        }
        {
            // The journal's cost to a whole process: each pair the same process with the
            // journal's work and without it.
            double with = 0, without = 0, bareWith = 0, bareWithout = 0;
            const std::string database = (folder / "bare.sqlite3").string(), small = (folder / "SMALL.NC").string();
            for (int i = 0; i < transfers; ++i) {
                with += Send(folder, {kald, "send", "--com1", "LINE", "--speed", "9600", "--quiet", "SMALL.NC"}).cpu;
                without +=
                    Send(folder, {kald, "send", "--com1", "LINE", "--speed", "9600", "--quiet", "--no-journal", "SMALL.NC"})
                        .cpu;
                bareWith += Reap(Spawn(folder, {bareJournal, database, small}));
                bareWithout += Reap(Spawn(folder, {bareJournal, database, small, "none"}));
            }
            const double kaldCost = 1000 * (with - without) / transfers;
            const double bareCost = 1000 * (bareWith - bareWithout) / transfers;
            Row("a small kald send, journal on and off: CPU ms", 1000 * with / transfers, 1000 * without / transfers,
                "(bare: without it)");
            Row("a journal's cost to a whole process: CPU ms", kaldCost, bareCost, "(bare: bare_journal_run)");
            Note("journal per process: CPU, kald / bare_journal_run", kaldCost / bareCost);
            Note("journal per process: kald's CPU ms", kaldCost);
            Note("journal per process: bare_journal_run's CPU ms", bareCost);
        }
    }
    std::printf("\n%-58s %9s %9s %9s\n", "over the runs", "least", "median", "largest");
    for (const auto& name : order) {
        auto v = figures[name];
        std::sort(v.begin(), v.end());
        std::printf("%-58s %9.3f %9.3f %9.3f\n", name.c_str(), v.front(), v[v.size() / 2], v.back());
    }
    fs::remove_all(folder);
    return 0;
}
