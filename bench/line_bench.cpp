// How much KALD costs on the line, beside a bare C program doing the same work in the same
// run: the wake-ups and CPU of the real binary at the idle menu, on the settings screen and on
// a silent line; the CPU of a reception paced at 9600 bit/s; the CPU per MiB of a reception
// at full speed. KALD runs in a pseudo-terminal of its own with a second one as COM1, the
// bench plays the NC.
//
// And a send: through a pseudo-terminal whose far end reads as fast as it can, KALD against a
// bare C program that writes the same bytes one at a time; and at 9600 bit/s, whether KALD
// keeps the line full.
//
//   kald_line_bench KALD BARE_READER BARE_WRITER [seconds] [MiB]

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/ncsim/parity.h"
#include "tools/ncsim/pty.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Usage {
    double cpuSeconds = 0;
    long switches = 0;  // context switches of every thread: its wake-ups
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
        u.switches += Field(s.str(), "voluntary_ctxt_switches:") + Field(s.str(), "nonvoluntary_ctxt_switches:");
    }
    return u;
}

std::uintmax_t ReadFileSize(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

Usage operator-(const Usage& a, const Usage& b) { return {a.cpuSeconds - b.cpuSeconds, a.switches - b.switches}; }

// KALD in a terminal of its own; what it shows is read and thrown away.
class Kald {
public:
    Kald(const std::string& binary, const fs::path& folder, const std::string& com1) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(folder.c_str()) != 0) _exit(126);
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            execl(binary.c_str(), binary.c_str(), "--com1", com1.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        drain_ = std::thread([this] {
            char buf[65536];
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                if (poll(&p, 1, 100) > 0 && read(master_, buf, sizeof buf) <= 0) break;
            }
        });
    }
    ~Kald() {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        stop_ = true;
        drain_.join();
        close(master_);
    }
    void Keys(const std::string& keys) const { (void)!write(master_, keys.data(), keys.size()); }
    pid_t Pid() const { return pid_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 10s) {
    auto until = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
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
    double seconds = 0;
};

// One reception of the bytes by KALD and one by the bare reader, each on a line of its own.
Result Reception(const std::string& kaldBinary, const std::string& bareReader, const fs::path& folder,
                 const std::string& bytes, int bytesPerSecond) {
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
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        r.kald = UsageOf(kald.Pid()) - before;
    }
    {
        auto nc = kald::ncsim::OpenPty(9600);
        const fs::path out = folder / "BARE.NC";
        pid_t pid = fork();
        if (pid == 0) {
            execl(bareReader.c_str(), bareReader.c_str(), nc.slavePath.c_str(), out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        WaitFor([&] { return kald::ncsim::SlaveOpen(nc.master.get()); });
        std::this_thread::sleep_for(200ms);
        auto before = UsageOf(pid);
        Send(nc.master.get(), bytes, bytesPerSecond);
        WaitFor([&] { return !kald::ncsim::SlaveOpen(nc.master.get()); }, 120s);
        r.bare = UsageOf(pid) - before;
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
    }
    return r;
}

Usage Idle(const Kald& kald, double seconds) {
    auto before = UsageOf(kald.Pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return UsageOf(kald.Pid()) - before;
}

// Reads the far end of the line until DC4 has come, paced to the rate (0: as fast as it
// can); the seconds from the first byte to the DC4.
double Punched(int master, int bytesPerSecond, std::size_t& received) {
    received = 0;
    Clock::time_point first{};
    char buf[4096];
    for (;;) {
        std::size_t want = sizeof buf;
        if (bytesPerSecond > 0 && received > 0) {
            auto due = first + std::chrono::microseconds(static_cast<long long>(received) * 1'000'000 / bytesPerSecond);
            std::this_thread::sleep_until(due);
            want = 1;
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return -1;
        ssize_t n = read(master, buf, bytesPerSecond > 0 ? 1 : want);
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

struct SendResult {
    double kaldSeconds = 0, bareSeconds = 0;
    std::size_t bytes = 0;
};

// One send of the file by KALD (chosen in the file dialog, where it is the first entry) and
// one by the bare writer, each to a line of its own.
SendResult Sending(const std::string& kaldBinary, const std::string& bareWriter, const fs::path& folder,
                   int bytesPerSecond) {
    SendResult r;
    {
        auto nc = kald::ncsim::OpenPty(9600);
        Kald kald(kaldBinary, folder, nc.slavePath);
        std::this_thread::sleep_for(700ms);
        kald.Keys("2");
        std::this_thread::sleep_for(700ms);
        kald.Keys("\r");
        WaitFor([&] { return kald::ncsim::SlaveOpen(nc.master.get()); });
        r.kaldSeconds = Punched(nc.master.get(), bytesPerSecond, r.bytes);
    }
    if (bytesPerSecond == 0) {
        auto nc = kald::ncsim::OpenPty(9600);
        pid_t pid = fork();
        if (pid == 0) {
            const std::string file = (folder / "A.NC").string();
            execl(bareWriter.c_str(), bareWriter.c_str(), nc.slavePath.c_str(), file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::size_t bytes = 0;
        WaitFor([&] { return kald::ncsim::SlaveOpen(nc.master.get()); });
        r.bareSeconds = Punched(nc.master.get(), 0, bytes);
        int status;
        waitpid(pid, &status, 0);
    }
    return r;
}

void Row(const char* what, double kald, double bare, const char* unit) {
    if (bare > 0) std::printf("%-44s %10.3f %10.3f %8.2f   %s\n", what, kald, bare, kald / bare, unit);
    else std::printf("%-44s %10.3f %10.3f %8s   %s\n", what, kald, bare, "-", unit);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 4) {
        std::fprintf(stderr, "usage: kald_line_bench KALD BARE_READER BARE_WRITER [seconds] [MiB]\n");
        return 2;
    }
    const std::string kaldBinary = fs::absolute(argv[1]);
    const std::string bareReader = fs::absolute(argv[2]);
    const std::string bareWriter = fs::absolute(argv[3]);
    const double seconds = argc > 4 ? std::atof(argv[4]) : 5;
    const double mib = argc > 5 ? std::atof(argv[5]) : 8;

    char pattern[] = "/tmp/kald-bench-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    std::ofstream(folder / "XFRCNF.CNF", std::ios::binary) << "9600\r\n";

    std::printf("%-44s %10s %10s %8s\n", "", "kald", "bare", "ratio");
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
    {
        const auto bytes = Program(static_cast<std::size_t>(seconds * 960));
        Result r = Reception(kaldBinary, bareReader, folder, bytes, 960);
        Row("reception at 9600 bit/s: % of a core", 100 * r.kald.cpuSeconds / r.seconds,
            100 * r.bare.cpuSeconds / r.seconds, "");
        Row("reception at 9600 bit/s: wake-ups a second", r.kald.switches / r.seconds, r.bare.switches / r.seconds, "");
        if (ReadFileSize(folder / "BENCH.NC") != ReadFileSize(folder / "BARE.NC"))
            std::printf("  (the two files differ in size)\n");
    }
    {
        const auto bytes = Program(static_cast<std::size_t>(mib * 1024 * 1024));
        Result r = Reception(kaldBinary, bareReader, folder, bytes, 0);
        Row("reception at full speed: CPU ms per MiB", 1000 * r.kald.cpuSeconds / mib, 1000 * r.bare.cpuSeconds / mib,
            "");
    }
    {
        // The file to send, as plain text: the first entry of the dialog's file list.
        fs::remove(folder / "BENCH.NC");
        fs::remove(folder / "BARE.NC");
        fs::remove(folder / "SILENT.NC");
        std::string text = "%\r\n";
        for (int n = 1; text.size() < static_cast<std::size_t>(mib * 1024 * 1024); ++n)
            text += "N" + std::to_string(n) + "G01 X12.345 Y-67.890 F300\r\n";
        text += "%\r\n";
        std::ofstream(folder / "A.NC", std::ios::binary) << text;
        SendResult full = Sending(kaldBinary, bareWriter, folder, 0);
        Row("send, far end reading at full speed: MB/s", full.bytes / full.kaldSeconds / 1e6,
            full.bytes / full.bareSeconds / 1e6, "");

        std::string small = "%\r\n";
        for (int n = 1; small.size() < static_cast<std::size_t>(seconds * 960); ++n)
            small += "N" + std::to_string(n) + "G01X1.Y2.\r\n";
        small += "%\r\n";
        std::ofstream(folder / "A.NC", std::ios::binary) << small;
        SendResult paced = Sending(kaldBinary, bareWriter, folder, 960);
        Row("send at 9600 bit/s: seconds, against the line's own", paced.kaldSeconds,
            static_cast<double>(paced.bytes - 1) / 960, "");
    }
    fs::remove_all(folder);
    return 0;
}
