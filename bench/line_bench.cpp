// How much KALD costs on the line, beside bare C programs doing the same work in the same
// run. KALD runs in a pseudo-terminal of its own with a second one as COM1; the bench plays
// the NC.
//
// Once: the wake-ups of the real binary at the idle menu, on the settings screen and on a
// silent line. Then, as many times as asked, each with its ratios:
// - a reception at 960 bytes a second, beside a bare reader that reads a byte at a time;
// - a reception at full speed, beside a bare reader that writes each line to its file at once
//   (the durability of KALD's);
// - a send at full speed, beside a bare writer that writes a byte at a time and one that
//   writes the tape in blocks;
// - a send at 9600 bit/s with XON/XOFF, which KALD paces on a pseudo-terminal, beside the bare
//   writer paced at the same rate.
// The closing table gives each ratio's least, median and largest value over the runs.
//
//   kald_line_bench KALD BARE_READER BARE_WRITER [seconds] [MiB] [runs]

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <vector>

#include "kald_run.h"
#include "tools/ncsim/parity.h"
#include "tools/ncsim/pty.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kald::bench::Kald;

struct Usage {
    double cpuSeconds = 0;
    long switches = 0;     // voluntary context switches of every thread: its wake-ups
    long preemptions = 0;  // involuntary ones: a busy machine's, no wake-up of the program's
};

long Field(const std::string& text, const std::string& name) {
    auto at = text.find(name);
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + name.size());
}

Usage UsageOf(pid_t pid) {
    Usage u;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : fs::directory_iterator(tasks)) {
        std::ifstream sched(task.path() / "schedstat");
        long long ns = 0;
        sched >> ns;
        u.cpuSeconds += static_cast<double>(ns) / 1e9;
        std::ifstream status(task.path() / "status");
        std::stringstream s;
        s << status.rdbuf();
        u.switches += Field(s.str(), "\nvoluntary_ctxt_switches:");
        u.preemptions += Field(s.str(), "nonvoluntary_ctxt_switches:");
    }
    return u;
}

std::uintmax_t ReadFileSize(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

Usage operator-(const Usage& a, const Usage& b) {
    return {a.cpuSeconds - b.cpuSeconds, a.switches - b.switches, a.preemptions - b.preemptions};
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 10s) {
    return kald::bench::WaitFor(condition, limit);
}

// A program of blocks, in the line's code, between its two "%".
std::string Program(std::size_t bytes) {
    std::string text = "%\n";
    for (int n = 1; text.size() < bytes; ++n) text += "N" + std::to_string(n) + "G01X12.345Y-67.890F300\n";
    text += "%";
    std::string line;
    for (char c : text) line += static_cast<char>(kald::ncsim::WithEvenParity(static_cast<std::uint8_t>(c)));
    return line;
}

// Writes the bytes to the NC's end of the line, paced to the rate (0: as fast as it takes them).
void Send(int master, const std::string& bytes, int bytesPerSecond) {
    const auto start = Clock::now();
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t chunk = bytes.size() - done;
        if (bytesPerSecond > 0) {
            auto due = start + std::chrono::microseconds(static_cast<long long>(done) * 1'000'000 / bytesPerSecond);
            std::this_thread::sleep_until(due);
            chunk = 1;
        }
        ssize_t n = write(master, bytes.data() + done, chunk);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{master, POLLOUT, 0};
        poll(&p, 1, 100);
    }
}

struct Result {
    Usage kald, bare;
    double kaldSeconds = 0, bareSeconds = 0;
};

// What a reaped child cost over its life, every thread of it.
Usage Whole(const rusage& r) {
    return {static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6,
            r.ru_nvcsw, r.ru_nivcsw};
}

// A child's CPU and wake-ups once it has ended (stopped first with SIGTERM when asked).
Usage Reaped(pid_t pid, bool stop = false) {
    if (stop) kill(pid, SIGTERM);
    int status;
    rusage r{};
    wait4(pid, &status, 0, &r);
    return Whole(r);
}

// One reception of the bytes by KALD and one by the bare reader (readerMode: its third
// argument, or none), each on a line of its own. Each process is measured whole: what its
// threads had used before the first byte is taken from what it used over its life, reaped
// once the reception has ended, so that a thread that ended with the reception would be in
// the reaped figures too.
Result Reception(const std::string& kaldBinary, const std::string& bareReader, const char* readerMode,
                 const fs::path& folder, const std::string& bytes, int bytesPerSecond) {
    Result r;
    {
        auto nc = kald::ncsim::OpenPty(9600);
        Kald kald(kaldBinary, folder, nc.slavePath);
        std::this_thread::sleep_for(700ms);
        kald.Keys("1");
        std::this_thread::sleep_for(300ms);
        fs::remove(folder / "BENCH.NC");
        kald.Keys("BENCH.NC\r");
        WaitFor([&] { return kald::ncsim::SlaveOpen(nc.master.get()) && fs::exists(folder / "BENCH.NC"); });
        std::this_thread::sleep_for(200ms);
        auto before = UsageOf(kald.Pid());
        auto start = Clock::now();
        Send(nc.master.get(), bytes, bytesPerSecond);
        WaitFor([&] { return !kald::ncsim::SlaveOpen(nc.master.get()); }, 120s);
        r.kaldSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        r.kald = Whole(kald.End()) - before;
    }
    {
        auto nc = kald::ncsim::OpenPty(9600);
        const fs::path out = folder / "BARE.NC";
        pid_t pid = fork();
        if (pid == 0) {
            execl(bareReader.c_str(), bareReader.c_str(), nc.slavePath.c_str(), out.c_str(), readerMode,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        WaitFor([&] { return kald::ncsim::SlaveOpen(nc.master.get()); });
        std::this_thread::sleep_for(200ms);
        auto before = UsageOf(pid);
        auto start = Clock::now();
        Send(nc.master.get(), bytes, bytesPerSecond);
        WaitFor([&] { return !kald::ncsim::SlaveOpen(nc.master.get()); }, 120s);
        r.bareSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        r.bare = Reaped(pid, true) - before;
    }
    return r;
}

Usage Idle(const Kald& kald, double seconds) {
    auto before = UsageOf(kald.Pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return UsageOf(kald.Pid()) - before;
}

// Reads the far end of the line as fast as it can until DC4 has come; the seconds from the
// first byte to the DC4.
double Punched(int master, std::size_t& received) {
    received = 0;
    Clock::time_point first{};
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return -1;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN) continue;
            return -1;
        }
        if (received == 0) first = Clock::now();
        received += static_cast<std::size_t>(n);
        if (std::memchr(buf, 0x14, static_cast<std::size_t>(n)))
            return std::chrono::duration<double>(Clock::now() - first).count();
    }
}

struct SendRun {
    Usage usage;
    double seconds = 0;
    std::size_t bytes = 0;
};

// One send of A.NC by KALD (chosen in the file dialog, where it is the first entry), with
// the extra arguments given, from the RETURN that starts it to its DC4.
SendRun KaldSend(const std::string& kaldBinary, const fs::path& folder, const std::vector<std::string>& more) {
    SendRun r;
    auto nc = kald::ncsim::OpenPty(9600);
    Kald kald(kaldBinary, folder, nc.slavePath, more);
    std::this_thread::sleep_for(700ms);
    kald.Keys("2");
    std::this_thread::sleep_for(700ms);
    const Usage before = UsageOf(kald.Pid());
    kald.Keys("\r");
    WaitFor([&] { return kald::ncsim::SlaveOpen(nc.master.get()); });
    r.seconds = Punched(nc.master.get(), r.bytes);
    // The port closes (and its reader ends) after the tape has left: measured once it has.
    WaitFor([&] { return !kald::ncsim::SlaveOpen(nc.master.get()); });
    r.usage = Whole(kald.End()) - before;
    return r;
}

// One send of A.NC by the bare writer with its mode arguments, to a line of its own.
SendRun BareSend(const std::string& bareWriter, const fs::path& folder, const std::vector<std::string>& mode) {
    SendRun r;
    auto nc = kald::ncsim::OpenPty(9600);
    const std::string file = (folder / "A.NC").string();
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<const char*> argv = {bareWriter.c_str(), nc.slavePath.c_str(), file.c_str()};
        for (const auto& m : mode) argv.push_back(m.c_str());
        argv.push_back(nullptr);
        execv(bareWriter.c_str(), const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    WaitFor([&] { return kald::ncsim::SlaveOpen(nc.master.get()); });
    r.seconds = Punched(nc.master.get(), r.bytes);
    r.usage = Reaped(pid);
    return r;
}

// Every figure of every run, by name: the table at the end gives each one's spread.
std::map<std::string, std::vector<double>> figures;
std::vector<std::string> order;

void Note(const std::string& name, double value) {
    if (!figures.count(name)) order.push_back(name);
    figures[name].push_back(value);
}

void Row(const char* what, double kald, double bare, const char* unit) {
    if (bare > 0) std::printf("%-66s %10.3f %10.3f %8.3f   %s\n", what, kald, bare, kald / bare, unit);
    else std::printf("%-66s %10.3f %10.3f %8s   %s\n", what, kald, bare, "-", unit);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 4) {
        std::fprintf(stderr, "usage: kald_line_bench KALD BARE_READER BARE_WRITER [seconds] [MiB] [runs]\n");
        return 2;
    }
    const std::string kaldBinary = fs::absolute(argv[1]);
    const std::string bareReader = fs::absolute(argv[2]);
    const std::string bareWriter = fs::absolute(argv[3]);
    const double seconds = argc > 4 ? std::atof(argv[4]) : 5;
    const double mib = argc > 5 ? std::atof(argv[5]) : 8;
    const int runs = argc > 6 ? std::max(1, std::atoi(argv[6])) : 3;

    char pattern[] = "/tmp/kald-bench-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    std::ofstream(folder / "XFRCNF.CNF", std::ios::binary) << "9600\r\n";
    // The paced send: XON/XOFF at 9600 bit/s, which KALD paces itself on a pseudo-terminal.
    std::ofstream(folder / "kald.toml", std::ios::binary) << "[machine.paced]\nspeed = 9600\nflow = \"xon-xoff\"\n";

    std::printf("%-66s %10s %10s %8s\n", "", "kald", "bare", "ratio");
    {
        // A blocked reader is the bare program's idle: it does not wake at all.
        auto nc = kald::ncsim::OpenPty(9600);
        Kald kald(kaldBinary, folder, nc.slavePath);
        std::this_thread::sleep_for(1s);
        Usage menu = Idle(kald, seconds);
        Row("idle at the menu: wake-ups a second", menu.switches / seconds, 0, "");
        Row("idle at the menu: % of a core", 100 * menu.cpuSeconds / seconds, 0, "");
        kald.Keys("3");
        std::this_thread::sleep_for(500ms);
        Usage settings = Idle(kald, seconds);
        Row("settings screen: wake-ups a second", settings.switches / seconds, 0, "");
        kald.Keys("\x1b");
        std::this_thread::sleep_for(500ms);
        kald.Keys("1");
        std::this_thread::sleep_for(300ms);
        kald.Keys("SILENT.NC\r");
        WaitFor([&] { return kald::ncsim::SlaveOpen(nc.master.get()); });
        std::this_thread::sleep_for(500ms);
        Usage silent = Idle(kald, seconds);
        Row("silent line: wake-ups a second", silent.switches / seconds, 0, "");
    }

    // The file to send at full speed, as plain text: the first entry of the dialog's file list.
    std::string big = "%\r\n";
    for (int n = 1; big.size() < static_cast<std::size_t>(mib * 1024 * 1024); ++n)
        big += "N" + std::to_string(n) + "G01 X12.345 Y-67.890 F300\r\n";
    big += "%\r\n";
    std::string small = "%\r\n";
    for (int n = 1; small.size() < static_cast<std::size_t>(seconds * 960); ++n)
        small += "N" + std::to_string(n) + "G01X1.Y2.\r\n";
    small += "%\r\n";

    for (int run = 1; run <= runs; ++run) {
        std::printf("run %d of %d\n", run, runs);
        {
            const auto bytes = Program(static_cast<std::size_t>(seconds * 960));
            Result r = Reception(kaldBinary, bareReader, "byte", folder, bytes, 960);
            const double kaldCpu = 100 * r.kald.cpuSeconds / r.kaldSeconds, bareCpu = 100 * r.bare.cpuSeconds / r.bareSeconds;
            const double kaldWakes = r.kald.switches / r.kaldSeconds, bareWakes = r.bare.switches / r.bareSeconds;
            Row("reception at 960 B/s vs per-byte reader: % of a core", kaldCpu, bareCpu, "");
            Row("reception at 960 B/s vs per-byte reader: wake-ups/s", kaldWakes, bareWakes, "");
            Row("reception at 960 B/s vs per-byte reader: preemptions/s", r.kald.preemptions / r.kaldSeconds,
                r.bare.preemptions / r.bareSeconds, "");
            Note("reception 960 B/s: KALD wake-ups a second", kaldWakes);
            Note("reception 960 B/s: per-byte reader's wake-ups a second", bareWakes);
            Note("reception 960 B/s: CPU, KALD / per-byte reader", kaldCpu / bareCpu);
            if (ReadFileSize(folder / "BENCH.NC") != ReadFileSize(folder / "BARE.NC"))
                std::printf("  (the two files differ in size)\n");
        }
        {
            const auto bytes = Program(static_cast<std::size_t>(mib * 1024 * 1024));
            Result r = Reception(kaldBinary, bareReader, nullptr, folder, bytes, 0);
            const double kaldRate = static_cast<double>(bytes.size()) / r.kaldSeconds / 1e6;
            const double bareRate = static_cast<double>(bytes.size()) / r.bareSeconds / 1e6;
            Row("reception at full speed vs per-line reader: MB/s", kaldRate, bareRate, "");
            Row("reception at full speed vs per-line reader: CPU ms/MiB", 1000 * r.kald.cpuSeconds / mib,
                1000 * r.bare.cpuSeconds / mib, "");
            Note("reception full speed: throughput, KALD / per-line reader", kaldRate / bareRate);
            Note("reception full speed: CPU per MiB, KALD / per-line reader", r.kald.cpuSeconds / r.bare.cpuSeconds);
        }
        {
            fs::remove(folder / "BENCH.NC");
            fs::remove(folder / "BARE.NC");
            fs::remove(folder / "SILENT.NC");
            std::ofstream(folder / "A.NC", std::ios::binary) << big;
            SendRun kald = KaldSend(kaldBinary, folder, {});
            SendRun perByte = BareSend(bareWriter, folder, {});
            SendRun block = BareSend(bareWriter, folder, {"block"});
            const double sentMib = static_cast<double>(kald.bytes) / (1024 * 1024);
            Row("send at full speed vs per-byte writer: CPU ms/MiB", 1000 * kald.usage.cpuSeconds / sentMib,
                1000 * perByte.usage.cpuSeconds / sentMib, "");
            Row("send at full speed vs block writer: CPU ms/MiB", 1000 * kald.usage.cpuSeconds / sentMib,
                1000 * block.usage.cpuSeconds / sentMib, "");
            Note("send full speed: CPU per MiB, KALD / per-byte writer", kald.usage.cpuSeconds / perByte.usage.cpuSeconds);
            Note("send full speed: CPU per MiB, KALD / block writer", kald.usage.cpuSeconds / block.usage.cpuSeconds);
            Note("send full speed: throughput, KALD / per-byte writer", perByte.seconds / kald.seconds);

            std::ofstream(folder / "A.NC", std::ios::binary) << small;
            SendRun paced = KaldSend(kaldBinary, folder, {"--machine", "paced"});
            SendRun barePaced = BareSend(bareWriter, folder, {"paced", "960"});
            const double line = static_cast<double>(paced.bytes - 1) / 960;
            Row("send at 9600 bit/s, XON/XOFF paced: seconds, vs the line's", paced.seconds, line, "");
            Row("send at 9600 bit/s, XON/XOFF paced vs paced writer: % of a core", 100 * paced.usage.cpuSeconds / paced.seconds,
                100 * barePaced.usage.cpuSeconds / barePaced.seconds, "");
            Row("send at 9600 bit/s, XON/XOFF paced vs paced writer: wake-ups/s", paced.usage.switches / paced.seconds,
                barePaced.usage.switches / barePaced.seconds, "");
            Note("paced send 9600: time, KALD / the line's", paced.seconds / line);
            Note("paced send 9600: CPU, KALD / paced writer", paced.usage.cpuSeconds / barePaced.usage.cpuSeconds);
            Note("paced send 9600: wake-ups, KALD / paced writer",
                 static_cast<double>(paced.usage.switches) / static_cast<double>(std::max(1L, barePaced.usage.switches)));
        }
    }

    std::printf("\n%-62s %9s %9s %9s\n", "over the runs", "least", "median", "largest");
    for (const auto& name : order) {
        auto v = figures[name];
        std::sort(v.begin(), v.end());
        std::printf("%-62s %9.3f %9.3f %9.3f\n", name.c_str(), v.front(), v[v.size() / 2], v.back());
    }
    fs::remove_all(folder);
    return 0;
}
