// What the subcommands cost on the line, beside the bare C programs doing the same work in the
// same run: `kald send` against bare_writer and `kald receive` against bare_reader, each
// through a pseudo-terminal whose far end the bench plays as fast as it goes; CPU per MiB of
// program and throughput. And the journal's cost per transfer: the same small send with the
// journal and without.
//
//   kald_command_bench KALD BARE_READER BARE_WRITER [MiB] [transfers]

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 4) {
        std::fprintf(stderr, "usage: kald_command_bench KALD BARE_READER BARE_WRITER [MiB] [transfers]\n");
        return 2;
    }
    const std::string kald = fs::absolute(argv[1]);
    const std::string bareReader = fs::absolute(argv[2]);
    const std::string bareWriter = fs::absolute(argv[3]);
    const double mib = argc > 4 ? std::atof(argv[4]) : 4;
    const int transfers = argc > 5 ? std::atoi(argv[5]) : 20;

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
    {
        const std::string punched = Punched(text);
        const Run k = Receive(
            folder,
            {kald, "receive", "--com1", "LINE", "--speed", "9600", "--quiet", "--no-journal", "--force", "GOT.NC"},
            folder / "GOT.NC.partial", false, punched);
        const Run b = Receive(folder, {bareReader, "LINE", (folder / "BARE.NC").string()}, {}, true, punched);
        Row("receive at full speed: CPU ms per MiB", 1000 * k.cpu / size, 1000 * b.cpu / size, "");
        Row("receive at full speed: MiB/s", size / k.seconds, size / b.seconds, "");
        if (fs::file_size(folder / "GOT.NC") != fs::file_size(folder / "BARE.NC"))
            std::printf("  (the two files differ in size)\n");
    }
    {
        // The journal's cost: the same small send, with it and without.
        double with = 0, without = 0;
        for (int i = 0; i < transfers; ++i) {
            with += Send(folder, {kald, "send", "--com1", "LINE", "--speed", "9600", "--quiet", "SMALL.NC"}).cpu;
            without +=
                Send(folder, {kald, "send", "--com1", "LINE", "--speed", "9600", "--quiet", "--no-journal", "SMALL.NC"})
                    .cpu;
        }
        Row("a small send with the journal: CPU ms", 1000 * with / transfers, 1000 * without / transfers,
            "(bare: without it)");
        Row("the journal's cost per transfer: CPU ms", 1000 * (with - without) / transfers, 0, "");
    }
    fs::remove_all(folder);
    return 0;
}
