// What a line on a serial device server costs, beside the local line, in one run: KALD
// receives a program punched at a fixed rate far above any serial line's, and sends one (at
// 115200 bit/s, which a network line keeps to) to an NC that reads as fast as it can, once on a pseudo-terminal of its own and once over RFC 2217 through a real
// ser2net on the loopback address serving such a pseudo-terminal. The bench plays the NC on the
// pseudo-terminal's far end; it reports KALD's CPU per MiB (every thread of the process) and the
// throughput of each.
//
//   kald_net_bench KALD [MiB] [KB/s of the reception, 2000 unless given]

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "kald_run.h"
#include "ser2net.h"
#include "tools/ncsim/parity.h"
#include "tools/ncsim/pty.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kald::bench::Kald;

// The CPU seconds of every thread of the process so far.
double CpuOf(pid_t pid) {
    double seconds = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream sched(task.path() / "schedstat");
        long long ns = 0;
        sched >> ns;
        seconds += static_cast<double>(ns) / 1e9;
    }
    return seconds;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
    return kald::bench::WaitFor(condition, limit);
}

// A program of blocks in the line's code, between its two "%".
std::string Tape(std::size_t bytes) {
    std::string text = "%\n";
    for (int n = 1; text.size() < bytes; ++n) text += "N" + std::to_string(n) + "G01X12.345Y-67.890F300\n";
    text += "%";
    for (char& c : text) c = static_cast<char>(kald::ncsim::WithEvenParity(static_cast<std::uint8_t>(c)));
    return text;
}

// Writes the bytes in pieces of 1 KiB, paced to the rate.
void WriteAll(int fd, const std::string& bytes, double bytesPerSecond) {
    const auto start = Clock::now();
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long long>(done * 1e6 / bytesPerSecond)));
        const ssize_t n = write(fd, bytes.data() + done, std::min<std::size_t>(1024, bytes.size() - done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
    }
}

// Reads the line until DC4 has come; false when it stops before.
bool ReadUntilDc4(int fd, std::size_t& received) {
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return false;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) return false;
        received += static_cast<std::size_t>(n);
        if (std::memchr(buf, 0x14, static_cast<std::size_t>(n))) return true;
    }
}

struct Run {
    double cpu = 0, seconds = 0;
    std::size_t bytes = 0;
};

// COM1 as KALD is given it for the pseudo-terminal: its own path, or a ser2net serving it.
using Line = std::function<std::string(const std::string& slave)>;

Run Receive(const std::string& kald, const fs::path& folder, const Line& line, const std::string& tape,
            double bytesPerSecond) {
    auto nc = kald::ncsim::OpenPty(9600);
    Kald k(kald, folder, line(nc.slavePath), {"--no-journal"});
    std::this_thread::sleep_for(700ms);
    k.Keys("1");
    std::this_thread::sleep_for(300ms);
    fs::remove(folder / "BENCH.NC");
    k.Keys("BENCH.NC\r");
    WaitFor([&] { return kald::ncsim::SlaveOpen(nc.master.get()) && fs::exists(folder / "BENCH.NC"); });
    std::this_thread::sleep_for(300ms);
    Run r;
    const double before = CpuOf(k.Pid());
    const auto start = Clock::now();
    WriteAll(nc.master.get(), tape, bytesPerSecond);
    // The reception ends at the second "%": KALD closes the port, and the line with it.
    WaitFor([&] { return !kald::ncsim::SlaveOpen(nc.master.get()); }, 300s);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu = CpuOf(k.Pid()) - before;
    r.bytes = tape.size();
    return r;
}

Run Send(const std::string& kald, const fs::path& folder, const Line& line) {
    auto nc = kald::ncsim::OpenPty(9600);
    Kald k(kald, folder, line(nc.slavePath), {"--no-journal", "--machine", "bench"});
    std::this_thread::sleep_for(700ms);
    k.Keys("2");
    std::this_thread::sleep_for(700ms);
    Run r;
    const double before = CpuOf(k.Pid());
    k.Keys("\r");
    WaitFor([&] { return kald::ncsim::SlaveOpen(nc.master.get()); });
    const auto start = Clock::now();
    if (!ReadUntilDc4(nc.master.get(), r.bytes)) std::printf("  (the send stopped after %zu bytes)\n", r.bytes);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu = CpuOf(k.Pid()) - before;
    return r;
}

void Row(const char* what, double network, double local) {
    std::printf("%-40s %10.2f %10.2f %8.2f\n", what, network, local, network / local);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kald_net_bench KALD [MiB] [KB/s]\n");
        return 2;
    }
    if (!kald::e2e::Ser2net::Binary()) {
        std::fprintf(stderr, "kald_net_bench: ser2net is not installed\n");
        return 1;
    }
    const std::string kald = fs::absolute(argv[1]);
    const double mib = argc > 2 ? std::atof(argv[2]) : 4;
    const double rate = 1000 * (argc > 3 ? std::atof(argv[3]) : 2000);
    char pattern[] = "/tmp/kald-net-bench-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    std::ofstream(folder / "XFRCNF.CNF", std::ios::binary) << "9600\r\n";

    std::unique_ptr<kald::e2e::Ser2net> server;
    const Line local = [](const std::string& slave) { return slave; };
    const Line rfc2217 = [&](const std::string& slave) {
        server = std::make_unique<kald::e2e::Ser2net>(folder, slave);
        return server->Rfc2217Url();
    };
    const double size = mib * 1024 * 1024;
    const std::string tape = Tape(static_cast<std::size_t>(size));

    std::printf("%-40s %10s %10s %8s\n", "", "RFC 2217", "local pty", "ratio");
    const Run rxNet = Receive(kald, folder, rfc2217, tape, rate);
    server.reset();
    const Run rxLocal = Receive(kald, folder, local, tape, rate);
    Row("reception: CPU ms per MiB", 1000 * rxNet.cpu / mib, 1000 * rxLocal.cpu / mib);
    Row("reception: MB/s", rxNet.bytes / rxNet.seconds / 1e6, rxLocal.bytes / rxLocal.seconds / 1e6);

    // The file to send, as plain text: the first entry of the dialog's file list. A network
    // line carries a send at its speed, 115200 bit/s here, whatever its server takes: its send
    // is of what that carries in about ten seconds, and its rate is the line's.
    fs::remove(folder / "BENCH.NC");
    std::ofstream(folder / "kald.toml") << "[machine.bench]\nspeed = 115200\n";
    const auto program = [&](double mebibytes) {
        std::string text = "%\r\n";
        for (int n = 1; text.size() < static_cast<std::size_t>(mebibytes * 1024 * 1024); ++n)
            text += "N" + std::to_string(n) + "G01 X12.345 Y-67.890 F300\r\n";
        text += "%\r\n";
        std::ofstream(folder / "A.NC", std::ios::binary) << text;
    };
    const double netMib = 0.125;
    program(netMib);
    const Run txNet = Send(kald, folder, rfc2217);
    server.reset();
    program(mib);
    const Run txLocal = Send(kald, folder, local);
    Row("send: CPU ms per MiB", 1000 * txNet.cpu / netMib, 1000 * txLocal.cpu / mib);
    Row("send: MB/s (network: its line's speed)", txNet.bytes / txNet.seconds / 1e6, txLocal.bytes / txLocal.seconds / 1e6);
    fs::remove_all(folder);
    return 0;
}
