// What kald serve costs: one server with a station for each of many lines, all receiving at
// 9600 bit/s at the same time, beside as many bare readers (one a line) receiving the same
// bytes in the same run. Then, the server's lines silent, its wake-ups, and the memory of each
// station. The bench plays every NC, on pseudo-terminals.
//
// The CPU is that of the whole server: the supervisor and every station, all their threads
// (from /proc). Each program must be stored exactly as the bare reader stores it.
//
// With "ways-out" last, the server also counts its metrics (its web view on) and tells a
// mosquitto broker the bench starts (on a port of its own) every state and event: run it both
// ways in one session to see what they cost a line.
//
//   kald_serve_bench KALD BARE_READER [lines] [idle seconds] [program bytes] [ways-out]
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
using kald::bench::WaitFor;

constexpr int kBytesPerSecond = 960;  // 9600 bit/s, 10 bits a character

struct Usage {
    double cpuSeconds = 0;
    long switches = 0;  // context switches of every thread: its wake-ups
};
Usage operator-(const Usage& a, const Usage& b) { return {a.cpuSeconds - b.cpuSeconds, a.switches - b.switches}; }

long Field(const std::string& text, const std::string& name) {
    auto at = text.find(name);
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + name.size());
}
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
            u.switches += Field(status, "voluntary_ctxt_switches:") + Field(status, "nonvoluntary_ctxt_switches:");
        }
    return u;
}

// The server and its stations: the process and every child of it.
std::vector<pid_t> Family(pid_t server) {
    std::vector<pid_t> pids = {server};
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = Slurp(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == server)
            pids.push_back(std::stoi(name));
    }
    return pids;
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

// Writes the bytes to the NC's end of the line a character at a time, at the line's pace.
void Send(int master, const std::string& bytes) {
    const auto start = Clock::now();
    for (std::size_t done = 0; done < bytes.size();) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long long>(done) * 1'000'000 /
                                                                        kBytesPerSecond));
        if (write(master, bytes.data() + done, 1) == 1) ++done;
        else {
            pollfd p{master, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

// Every line's NC punches its program at the same time; the seconds until the last is done.
double PunchAll(std::vector<kald::ncsim::Pty>& ncs, const std::vector<std::string>& programs,
                const std::function<bool()>& stored) {
    const auto start = Clock::now();
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < ncs.size(); ++i) senders.emplace_back(Send, ncs[i].master.get(), programs[i]);
    for (auto& t : senders) t.join();
    if (!WaitFor(stored, 60s)) std::fprintf(stderr, "not every program was stored\n");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Row(const char* what, double server, double bare, const char* unit) {
    if (bare > 0) std::printf("%-52s %10.3f %10.3f %8.2f   %s\n", what, server, bare, server / bare, unit);
    else std::printf("%-52s %10.3f %10.3f %8s   %s\n", what, server, bare, "-", unit);
}

// A port no one listens on now, of the loopback address.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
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

    // The server, its lines on pseudo-terminals.
    std::vector<kald::ncsim::Pty> ncs;
    std::string config;
    for (int i = 0; i < lines; ++i) {
        ncs.push_back(kald::ncsim::OpenPty(9600));
        config += "[machine.line" + std::to_string(i) + "]\nport = \"" + ncs.back().slavePath + "\"\nspeed = 9600\n";
    }
    pid_t broker = -1;
    if (waysOut) {
        const int port = FreePort();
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
    const pid_t server = fork();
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
    const auto allOpen = [&] {
        for (auto& nc : ncs)
            if (!kald::ncsim::SlaveOpen(nc.master.get())) return false;
        return true;
    };
    if (!WaitFor(allOpen, 30s)) std::fprintf(stderr, "not every line was opened\n");
    std::this_thread::sleep_for(1s);
    const std::vector<pid_t> family = Family(server);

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
    const auto bareOpen = [&] {
        for (auto& nc : bareNcs)
            if (!kald::ncsim::SlaveOpen(nc.master.get())) return false;
        return true;
    };
    WaitFor(bareOpen, 30s);
    std::this_thread::sleep_for(200ms);

    std::printf("%d lines at 9600 bit/s, programs of %zu bytes; %d stations beside %d bare readers; %s\n", lines, bytes,
                lines, lines, waysOut ? "metrics and MQTT on" : "metrics and MQTT off");
    std::printf("%-52s %10s %10s %8s\n", "", "kald serve", "bare", "ratio");

    // Silent lines.
    Usage serverBefore = UsageOf(family), bareBefore = UsageOf(bare);
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const Usage serverIdle = UsageOf(family) - serverBefore, bareIdle = UsageOf(bare) - bareBefore;
    Row("silent lines: wake-ups in total", static_cast<double>(serverIdle.switches),
        static_cast<double>(bareIdle.switches), "");
    Row("silent lines: % of one core", 100 * serverIdle.cpuSeconds / idleSeconds, 100 * bareIdle.cpuSeconds / idleSeconds,
        "");

    // Every line receiving at once.
    const auto storedAll = [&] {
        for (int i = 0; i < lines; ++i)
            if (!fs::exists(folder / ("line" + std::to_string(i)) / ("O" + std::to_string(1001 + i) + ".NC"))) return false;
        return true;
    };
    serverBefore = UsageOf(family);
    const Usage supervisorBefore = UsageOf({server});
    const double serverSeconds = PunchAll(ncs, programs, storedAll);
    const Usage serverBusy = UsageOf(family) - serverBefore;
    const Usage supervisorBusy = UsageOf({server}) - supervisorBefore;
    bareBefore = UsageOf(bare);
    const auto bareDone = [&] {
        for (auto& nc : bareNcs)
            if (kald::ncsim::SlaveOpen(nc.master.get())) return false;
        return true;
    };
    const double bareSeconds = PunchAll(bareNcs, programs, bareDone);
    const Usage bareBusy = UsageOf(bare) - bareBefore;
    Row("all receiving: % of one core", 100 * serverBusy.cpuSeconds / serverSeconds,
        100 * bareBusy.cpuSeconds / bareSeconds, "");
    Row("all receiving: the supervisor alone, % of one core", 100 * supervisorBusy.cpuSeconds / serverSeconds, 0, "");
    Row("all receiving: wake-ups a second", serverBusy.switches / serverSeconds, bareBusy.switches / bareSeconds, "");
    Row("all receiving: seconds", serverSeconds, bareSeconds, "");

    int exact = 0;
    for (int i = 0; i < lines; ++i) {
        const std::string stored = Slurp(folder / ("line" + std::to_string(i)) / ("O" + std::to_string(1001 + i) + ".NC"));
        exact += !stored.empty() && stored == Slurp(folder / ("bare" + std::to_string(i) + ".NC"));
    }
    std::printf("programs stored exactly as the bare reader stores them: %d of %d\n", exact, lines);

    long pss = 0, rss = 0;
    for (std::size_t i = 1; i < family.size(); ++i) {
        pss += KiB(family[i], "Pss:");
        rss += KiB(family[i], "Rss:");
    }
    long barePss = 0;
    for (pid_t pid : bare) barePss += KiB(pid, "Pss:");
    const double stations = static_cast<double>(std::max<std::size_t>(1, family.size() - 1));
    Row("memory a line: PSS, KiB", static_cast<double>(pss) / stations, static_cast<double>(barePss) / lines, "");
    Row("memory a line: RSS, KiB", static_cast<double>(rss) / stations, 0, "");
    std::printf("supervisor: PSS %ld KiB, RSS %ld KiB\n", KiB(server, "Pss:"), KiB(server, "Rss:"));

    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);
    for (pid_t pid : bare) kill(pid, SIGTERM);
    for (pid_t pid : bare) waitpid(pid, &status, 0);
    if (broker > 0) {
        kill(broker, SIGTERM);
        waitpid(broker, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return exact == lines ? 0 : 1;
}
