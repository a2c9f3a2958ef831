// What kald serve costs: one server with a station for each of many lines, all receiving at
// 9600 bit/s at the same time, beside ser2net serving the same number of lines to TCP sinks
// (as it would serve them to a PC) and as many bare readers (one a line), each given the same
// bytes in the same run. Then, the lines silent, the wake-ups, and the memory of each station.
// The bench plays every NC, on pseudo-terminals, writing a few characters at a time at the
// line's pace, as a UART's FIFO hands them on.
//
// The CPU is that of the whole server: the supervisor and every station, all their threads
// (from /proc while they run; over their whole lives, the exited ones included, from wait4 at
// the end). Each program must be stored exactly as the bare reader stores it, and reach its
// sink whole through ser2net.
//
// With "ways-out" last, the server also counts its metrics (its web view on) and tells a
// mosquitto broker the bench starts (on a port of its own) every state and event: run it both
// ways, one right after the other, to see what they cost a line.
//
//   kald_serve_bench KALD BARE_READER [lines] [idle seconds] [program bytes] [ways-out]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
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
using kald::bench::Family;
using kald::bench::Field;
using kald::bench::Slurp;
using kald::bench::WaitFor;

constexpr int kBytesPerSecond = 960;  // 9600 bit/s, 10 bits a character
constexpr std::size_t kWriteSize = 8;  // what the NC's side writes at a time

struct Usage {
    double cpuSeconds = 0;
    long switches = 0;  // voluntary context switches of every thread: its wake-ups
};
Usage operator-(const Usage& a, const Usage& b) { return {a.cpuSeconds - b.cpuSeconds, a.switches - b.switches}; }

Usage UsageOf(const std::vector<pid_t>& pids) {
    Usage u;
    std::error_code ec;
    for (pid_t pid : pids)
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream sched(task.path() / "schedstat");
            long long ns = 0;
            sched >> ns;
            u.cpuSeconds += static_cast<double>(ns) / 1e9;
            const std::string status = Slurp(task.path() / "status");
            // Preemptions on a busy machine are no wake-ups.
            u.switches += Field(status, "\nvoluntary_ctxt_switches:");
        }
    return u;
}

long KiB(pid_t pid, const char* field) { return Field(Slurp("/proc/" + std::to_string(pid) + "/smaps_rollup"), field); }

// Program number, of about the size asked, in the line's code between its two "%".
std::string Program(int number, std::size_t bytes) {
    std::string text = "%\nO" + std::to_string(number) + "\n";
    for (int n = 1; text.size() < bytes; ++n) text += "N" + std::to_string(n) + "G01X12.345Y-67.890F300\n";
    text += "M30\n%";
    std::string line;
    for (char c : text) line += static_cast<char>(kald::ncsim::WithEvenParity(static_cast<std::uint8_t>(c)));
    return line;
}

// Writes the bytes to the NC's end of the line kWriteSize at a time, at the line's pace.
void Send(int master, const std::string& bytes) {
    const auto start = Clock::now();
    for (std::size_t done = 0; done < bytes.size();) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long long>(done) * 1'000'000 /
                                                                        kBytesPerSecond));
        const ssize_t put = write(master, bytes.data() + done, std::min(kWriteSize, bytes.size() - done));
        if (put > 0) done += static_cast<std::size_t>(put);
        else {
            pollfd p{master, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

// Every line's NC punches its program at the same time; the seconds until the last is done.
double PunchAll(const char* who, const std::vector<kald::ncsim::Pty>& ncs, const std::vector<std::string>& programs,
                const std::function<bool()>& stored) {
    const auto start = Clock::now();
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < ncs.size(); ++i) senders.emplace_back(Send, ncs[i].master.get(), programs[i]);
    for (auto& t : senders) t.join();
    if (!WaitFor(stored, 60s)) std::fprintf(stderr, "%s: not every program came\n", who);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ports on the loopback that nobody listens on now, each a different one: they are all held
// until every one has been chosen.
std::vector<int> FreeLoopbackPorts(std::size_t count) {
    std::vector<int> ports, held;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        // Only a listening socket keeps its port from the next bind to port 0.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            ports.push_back(ntohs(a.sin_port));
        held.push_back(fd);
    }
    for (int fd : held) close(fd);
    return ports;
}

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
}

std::optional<fs::path> Ser2netBinary() {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"})
        if (access((fs::path(dir) / "ser2net").c_str(), X_OK) == 0) return fs::path(dir) / "ser2net";
    return std::nullopt;
}

// ser2net serving every line to a TCP sink of its own, as it would serve them to a PC: the
// bench holds each sink's connection and counts what comes through it.
class Ser2net {
public:
    Ser2net(const fs::path& folder, const std::vector<kald::ncsim::Pty>& lines) : got_(lines.size()) {
        const auto binary = Ser2netBinary();
        if (!binary) return;
        const std::vector<int> ports = FreeLoopbackPorts(lines.size());
        std::string config;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            config += "connection: &line" + std::to_string(i) + "\n  accepter: tcp,127.0.0.1," +
                      std::to_string(ports[i]) + "\n  connector: serialdev," + lines[i].slavePath +
                      ",9600n81,local\n";
        }
        std::ofstream(folder / "ser2net.yaml") << config;
        pid_ = fork();
        if (pid_ == 0) {
            const int log = open((folder / "ser2net.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            // In the foreground, without the lock files of a system's serial ports.
            execl(binary->c_str(), binary->c_str(), "-n", "-d", "-u", "-P", (folder / "ser2net.pid").c_str(), "-c",
                  (folder / "ser2net.yaml").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int port : ports) {
            int fd = -1;
            WaitFor([&] { return (fd = ConnectLoopback(port)) >= 0; }, 10s);
            sinks_.push_back(fd);
        }
        drain_ = std::thread([this] { Drain(); });
    }
    ~Ser2net() {
        Stop();
        stop_ = true;
        if (drain_.joinable()) drain_.join();
        for (int fd : sinks_)
            if (fd >= 0) close(fd);
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    std::size_t Got(std::size_t line) const { return got_[line].load(); }
    // Ends ser2net and reaps it: what it cost over its whole life.
    rusage Stop() {
        rusage usage{};
        if (pid_ <= 0) return usage;
        kill(pid_, SIGTERM);
        int status = 0;
        wait4(pid_, &status, 0, &usage);
        pid_ = -1;
        return usage;
    }

private:
    void Drain() {
        std::vector<pollfd> fds;
        for (int fd : sinks_) fds.push_back({fd, POLLIN, 0});
        char buffer[65536];
        while (!stop_) {
            if (poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) got_[i] += static_cast<std::size_t>(n);
                else fds[i].fd = -1;
            }
        }
    }

    pid_t pid_ = -1;
    std::vector<int> sinks_;
    std::vector<std::atomic<std::size_t>> got_;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

void Row(const char* what, double server, double ser2net, double bare, const char* unit = "") {
    std::printf("%-50s %10.3f %10.3f %10.3f", what, server, ser2net, bare);
    if (ser2net > 0) std::printf(" %8.2f", server / ser2net);
    else std::printf(" %8s", "-");
    std::printf("   %s\n", unit);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 3) {
        std::fprintf(stderr, "usage: kald_serve_bench KALD BARE_READER [lines] [idle seconds] [program bytes] [ways-out]\n");
        return 2;
    }
    const std::string kald = fs::absolute(argv[1]).string(), bareReader = fs::absolute(argv[2]).string();
    const int lines = argc > 3 ? std::atoi(argv[3]) : 32;
    const double idleSeconds = argc > 4 ? std::atof(argv[4]) : 10;
    const std::size_t bytes = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 9600;
    const bool waysOut = argc > 6 && std::string(argv[6]) == "ways-out";
    char tmpl[] = "/tmp/kald-serve-bench-XXXXXX";
    const fs::path folder = mkdtemp(tmpl);
    fs::create_directories(folder / "run");
    fs::permissions(folder / "run", fs::perms::owner_all);

    std::vector<std::string> programs;
    for (int i = 0; i < lines; ++i) programs.push_back(Program(1001 + i, bytes));
    const auto allOpen = [](const std::vector<kald::ncsim::Pty>& ptys) {
        return [&ptys] {
            for (auto& pty : ptys)
                if (!kald::ncsim::SlaveOpen(pty.master.get())) return false;
            return true;
        };
    };

    // The server, its lines on pseudo-terminals.
    std::vector<kald::ncsim::Pty> ncs;
    std::string config;
    for (int i = 0; i < lines; ++i) {
        ncs.push_back(kald::ncsim::OpenPty(9600));
        config += "[machine.line" + std::to_string(i) + "]\nport = \"" + ncs.back().slavePath + "\"\nspeed = 9600\n";
    }
    pid_t broker = -1;
    if (waysOut) {
        const int port = FreeLoopbackPorts(1).front();
        std::ofstream(folder / "mosquitto.conf") << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\n";
        broker = fork();
        if (broker == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            execl("/usr/sbin/mosquitto", "mosquitto", "-c", (folder / "mosquitto.conf").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        config += "[serve]\nmqtt = \"mqtt://127.0.0.1:" + std::to_string(port) + "\"\n";
    }
    std::ofstream(folder / "kald.toml") << config;
    pid_t server = fork();
    if (server == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
        unsetenv("NOTIFY_SOCKET");
        const int log = open((folder / "serve.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, STDERR_FILENO);
        if (waysOut)
            execl(kald.c_str(), kald.c_str(), "serve", "--no-journal", "--http", "127.0.0.1:0", static_cast<char*>(nullptr));
        else
            execl(kald.c_str(), kald.c_str(), "serve", "--no-journal", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (!WaitFor(allOpen(ncs), 30s)) std::fprintf(stderr, "not every line was opened\n");
    std::this_thread::sleep_for(1s);
    const std::vector<pid_t> family = Family(server);

    // ser2net, on lines of its own.
    std::vector<kald::ncsim::Pty> netNcs;
    for (int i = 0; i < lines; ++i) netNcs.push_back(kald::ncsim::OpenPty(9600));
    Ser2net ser2net(folder, netNcs);
    if (!ser2net.Running()) std::fprintf(stderr, "ser2net is not installed: its column stays empty\n");
    else if (!WaitFor(allOpen(netNcs), 30s)) std::fprintf(stderr, "ser2net did not open every line\n");
    const std::vector<pid_t> netPids = ser2net.Running() ? std::vector<pid_t>{ser2net.Pid()} : std::vector<pid_t>{};

    // The bare readers, one a line, each on a line of its own.
    std::vector<kald::ncsim::Pty> bareNcs;
    std::vector<pid_t> bare;
    for (int i = 0; i < lines; ++i) {
        bareNcs.push_back(kald::ncsim::OpenPty(9600));
        const std::string out = (folder / ("bare" + std::to_string(i) + ".NC")).string();
        const pid_t pid = fork();
        if (pid == 0) {
            execl(bareReader.c_str(), bareReader.c_str(), bareNcs.back().slavePath.c_str(), out.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        bare.push_back(pid);
    }
    WaitFor(allOpen(bareNcs), 30s);
    std::this_thread::sleep_for(200ms);

    std::printf("%d lines at 9600 bit/s, programs of %zu bytes written %zu bytes at a time; %d stations beside "
                "ser2net serving %d lines and %d bare readers; %s\n",
                lines, bytes, kWriteSize, lines, lines, lines, waysOut ? "metrics and MQTT on" : "metrics and MQTT off");
    std::printf("%-50s %10s %10s %10s %8s\n", "", "kald serve", "ser2net", "bare", "ratio");

    // Silent lines.
    Usage serverBefore = UsageOf(family), netBefore = UsageOf(netPids), bareBefore = UsageOf(bare);
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const Usage serverIdle = UsageOf(family) - serverBefore, netIdle = UsageOf(netPids) - netBefore,
                bareIdle = UsageOf(bare) - bareBefore;
    Row("silent lines: wake-ups in total", static_cast<double>(serverIdle.switches),
        static_cast<double>(netIdle.switches), static_cast<double>(bareIdle.switches));
    Row("silent lines: % of one core", 100 * serverIdle.cpuSeconds / idleSeconds, 100 * netIdle.cpuSeconds / idleSeconds,
        100 * bareIdle.cpuSeconds / idleSeconds);

    // Every line receiving at once, one contender after the other. Each is ended and reaped
    // once its lines are done: what it used over its whole life (every thread and station
    // that ever ran, the exited ones too), less what its threads had used before the first
    // byte, is what the reception cost.
    const auto storedAll = [&] {
        for (int i = 0; i < lines; ++i)
            if (!fs::exists(folder / ("line" + std::to_string(i)) / ("O" + std::to_string(1001 + i) + ".NC"))) return false;
        return true;
    };
    const auto reaped = [](pid_t pid) {
        kill(pid, SIGTERM);
        int status = 0;
        rusage life{};
        wait4(pid, &status, 0, &life);
        return Usage{Seconds(life.ru_utime) + Seconds(life.ru_stime), life.ru_nvcsw};
    };
    serverBefore = UsageOf(family);
    const Usage supervisorBefore = UsageOf({server});
    const double serverSeconds = PunchAll("kald serve", ncs, programs, storedAll);
    const Usage supervisorBusy = UsageOf({server}) - supervisorBefore;
    long pss = 0, rss = 0;
    for (std::size_t i = 1; i < family.size(); ++i) {
        pss += KiB(family[i], "Pss:");
        rss += KiB(family[i], "Rss:");
    }
    const long serverPss = KiB(server, "Pss:"), serverRss = KiB(server, "Rss:");
    const Usage serverLife = reaped(server);
    const Usage serverBusy = serverLife - serverBefore;

    netBefore = UsageOf(netPids);
    const auto netDone = [&] {
        for (int i = 0; i < lines; ++i)
            if (ser2net.Got(static_cast<std::size_t>(i)) < programs[static_cast<std::size_t>(i)].size()) return false;
        return true;
    };
    const double netSeconds = ser2net.Running() ? PunchAll("ser2net", netNcs, programs, netDone) : 0;
    const double netPss = ser2net.Running() ? static_cast<double>(KiB(ser2net.Pid(), "Pss:")) / lines : 0;
    const rusage netRusage = ser2net.Stop();
    const Usage netLife{Seconds(netRusage.ru_utime) + Seconds(netRusage.ru_stime), netRusage.ru_nvcsw};
    const Usage netBusy = netLife - netBefore;

    bareBefore = UsageOf(bare);
    const auto bareDone = [&] {
        for (auto& nc : bareNcs)
            if (kald::ncsim::SlaveOpen(nc.master.get())) return false;
        return true;
    };
    const double bareSeconds = PunchAll("the bare readers", bareNcs, programs, bareDone);
    long barePss = 0;
    for (pid_t pid : bare) barePss += KiB(pid, "Pss:");
    Usage bareLife;
    for (pid_t pid : bare) {
        const Usage one = reaped(pid);
        bareLife.cpuSeconds += one.cpuSeconds;
        bareLife.switches += one.switches;
    }
    const Usage bareBusy = bareLife - bareBefore;

    const auto perSecond = [](double value, double seconds) { return seconds > 0 ? value / seconds : 0; };
    Row("all receiving: % of one core", 100 * serverBusy.cpuSeconds / serverSeconds,
        perSecond(100 * netBusy.cpuSeconds, netSeconds), 100 * bareBusy.cpuSeconds / bareSeconds);
    Row("all receiving: the supervisor alone, % of one core", 100 * supervisorBusy.cpuSeconds / serverSeconds, 0, 0);
    Row("all receiving: wake-ups a second", serverBusy.switches / serverSeconds,
        perSecond(static_cast<double>(netBusy.switches), netSeconds), bareBusy.switches / bareSeconds);
    Row("all receiving: wake-ups a second, the supervisor alone", supervisorBusy.switches / serverSeconds, 0, 0);
    Row("all receiving: wake-ups a second a line", serverBusy.switches / serverSeconds / lines,
        perSecond(static_cast<double>(netBusy.switches), netSeconds) / lines, bareBusy.switches / bareSeconds / lines);
    Row("all receiving: seconds", serverSeconds, netSeconds, bareSeconds);
    Row("whole lives: CPU seconds", serverLife.cpuSeconds, netLife.cpuSeconds, bareLife.cpuSeconds);

    int exact = 0, whole = 0;
    for (int i = 0; i < lines; ++i) {
        const std::string stored = Slurp(folder / ("line" + std::to_string(i)) / ("O" + std::to_string(1001 + i) + ".NC"));
        exact += !stored.empty() && stored == Slurp(folder / ("bare" + std::to_string(i) + ".NC"));
        whole += ser2net.Got(static_cast<std::size_t>(i)) == programs[static_cast<std::size_t>(i)].size();
    }
    std::printf("programs stored exactly as the bare reader stores them: %d of %d; through ser2net whole: %d of %d\n",
                exact, lines, whole, lines);

    const double stations = static_cast<double>(std::max<std::size_t>(1, family.size() - 1));
    Row("memory a line: PSS, KiB", static_cast<double>(pss) / stations, netPss, static_cast<double>(barePss) / lines);
    Row("memory a line: RSS, KiB", static_cast<double>(rss) / stations, 0, 0);
    std::printf("supervisor: PSS %ld KiB, RSS %ld KiB\n", serverPss, serverRss);
    if (broker > 0) {
        kill(broker, SIGTERM);
        waitpid(broker, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return exact == lines ? 0 : 1;
}
