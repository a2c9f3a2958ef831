// What the web view costs a foreman's tool that polls it: requests one after the other on one
// kept-alive connection (a new one only when the server closes it) to a real kald serve --http, beside the same loop against a bare C
// responder (bare_http) that answers the same body in one write, in the same run. The server's
// CPU is that of the whole process, every thread (from /proc). With programs, the machine's
// folder holds that many, one in ten of them waiting for review as well, for its page
// (/api/machines/lathe/programs) to be asked of a folder of thousands; then beside the least a
// page can read of such a folder, bare_heads (found beside bare_http), as many passes as requests.
//
//   kald_web_bench KALD BARE_HTTP [requests] [path] [programs]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kald_run.h"
#include "tools/ncsim/pty.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kald::bench::WaitFor;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double CpuSeconds(pid_t pid) {
    double seconds = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream sched(task.path() / "schedstat");
        long long ns = 0;
        sched >> ns;
        seconds += static_cast<double>(ns) / 1e9;
    }
    return seconds;
}

int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    getsockname(s, reinterpret_cast<sockaddr*>(&at), &length);
    close(s);
    return ntohs(at.sin_port);
}

// One kept-alive connection, as a polling tool holds it.
class Connection {
public:
    explicit Connection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        const int yes = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    ~Connection() { close(fd_); }
    bool Ok() const { return ok_; }

    // The whole answer's body; empty when none came.
    std::string Ask(const std::string& request) {
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
        for (;;) {
            const auto end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                const auto at = buffer_.find("Content-Length: ");
                const std::size_t length = at < end ? std::strtoul(buffer_.c_str() + at + 16, nullptr, 10) : 0;
                if (buffer_.size() >= end + 4 + length) {
                    std::string body = buffer_.substr(end + 4, length);
                    buffer_.erase(0, end + 4 + length);
                    return body.empty() ? std::string(" ") : body;
                }
            }
            char chunk[65536];
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    bool ok_ = false;
    std::string buffer_;
};

struct Result {
    double meanMicros = 0, p50Micros = 0, p99Micros = 0, perSecond = 0, cpuMicros = 0;
    int answered = 0;
    int connections = 0;
};

Result Loop(int port, pid_t server, const std::string& request, int requests) {
    Result r;
    auto c = std::make_unique<Connection>(port);
    // An answer on the connection, or on a new one when the server has closed it, as a tool
    // that polls does.
    auto ask = [&] {
        if (!c->Ask(request).empty()) return true;
        c = std::make_unique<Connection>(port);
        ++r.connections;
        return c->Ok() && !c->Ask(request).empty();
    };
    for (int i = 0; i < 20; ++i) ask();  // the first answers warm the server up
    r.connections = 1;
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(requests));
    const double cpuBefore = CpuSeconds(server);
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        const auto t = Clock::now();
        if (!ask()) break;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.answered = static_cast<int>(micros.size());
    if (micros.empty()) return r;
    r.cpuMicros = (CpuSeconds(server) - cpuBefore) * 1e6 / r.answered;
    r.perSecond = r.answered / seconds;
    for (double m : micros) r.meanMicros += m / r.answered;
    std::sort(micros.begin(), micros.end());
    r.p50Micros = micros[micros.size() / 2];
    r.p99Micros = micros[micros.size() * 99 / 100];
    return r;
}

void Row(const char* what, double kald, double bare, const char* unit) {
    std::printf("%-40s %12.1f %12.1f %8.2f   %s\n", what, kald, bare, bare > 0 ? kald / bare : 0.0, unit);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kald_web_bench KALD BARE_HTTP [requests] [path] [programs]\n");
        return 2;
    }
    const std::string kald = fs::absolute(argv[1]).string(), bareHttp = fs::absolute(argv[2]).string();
    const int requests = argc > 3 ? std::atoi(argv[3]) : 5000;
    const std::string path = argc > 4 ? argv[4] : "/api/lines";
    const int programs = argc > 5 ? std::atoi(argv[5]) : 0;
    char tmpl[] = "/tmp/kald-web-bench-XXXXXX";
    const fs::path folder = mkdtemp(tmpl);
    fs::create_directories(folder / "run");
    fs::permissions(folder / "run", fs::perms::owner_all);
    // Programs of 400 blocks each, as a shop's folder holds them.
    fs::create_directories(folder / "lathe/.review");
    for (int n = 1; n <= programs; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "O%04d.NC", n);
        std::string text = "%\r\n" + std::string(name, 5) + "(PART " + std::to_string(n) + " OP 10)\r\n";
        for (int block = 1; block <= 400; ++block) text += "N" + std::to_string(block) + "G01X" + std::to_string(block * n % 997) + ".5Y1.0\r\n";
        text += "M30\r\n%\r\n";
        std::ofstream(folder / "lathe" / name, std::ios::binary) << text;
        if (n % 10 == 0) std::ofstream(folder / "lathe/.review" / name, std::ios::binary) << text << "(AGAIN)\r\n";
    }

    // A server with one idle line, as a shop's view shows it.
    auto nc = kald::ncsim::OpenPty(9600);
    std::ofstream(folder / "kald.toml") << "[machine.lathe]\nport = \"" << nc.slavePath << "\"\nspeed = 9600\n";
    const int port = FreePort();
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    const pid_t server = fork();
    if (server == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
        unsetenv("NOTIFY_SOCKET");
        const int log = open((folder / "serve.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execl(kald.c_str(), kald.c_str(), "serve", "--no-journal", "--http", listen.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + listen + "\r\n\r\n";
    std::string body;
    WaitFor([&] {
        if (Slurp(folder / "serve.log").find("lathe: idle") == std::string::npos) return false;
        Connection c(port);
        body = c.Ok() ? c.Ask(request) : std::string();
        return !body.empty();
    }, 30s);
    if (body.empty()) {
        std::fprintf(stderr, "kald serve never answered on %s:\n%s", listen.c_str(), Slurp(folder / "serve.log").c_str());
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        return 1;
    }

    // The bare responder, with the very body kald serve answered.
    std::ofstream(folder / "body") << body;
    const int barePort = FreePort();
    const pid_t bare = fork();
    if (bare == 0) {
        const std::string p = std::to_string(barePort), b = (folder / "body").string();
        execl(bareHttp.c_str(), bareHttp.c_str(), p.c_str(), b.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    WaitFor([&] { return Connection(barePort).Ok(); }, 10s);

    const Result k = Loop(port, server, request, requests);
    const Result b = Loop(barePort, bare, request, requests);
    std::printf("%d requests of GET %s (answers of %zu bytes) on one kept-alive connection", requests, path.c_str(),
                body.size());
    if (programs) std::printf(", %d programs in the machine's folder", programs);
    std::printf("\n");
    std::printf("%-40s %12s %12s %8s\n", "", "kald serve", "bare_http", "ratio");
    Row("answered", k.answered, b.answered, "");
    Row("connections used", k.connections, b.connections, "");
    Row("mean time an answer", k.meanMicros, b.meanMicros, "us");
    Row("median time an answer", k.p50Micros, b.p50Micros, "us");
    Row("99th percentile time an answer", k.p99Micros, b.p99Micros, "us");
    Row("answers a second", k.perSecond, b.perSecond, "");
    Row("server CPU an answer (every thread)", k.cpuMicros, b.cpuMicros, "us");

    if (programs) {
        // The whole process of the bare reading, its CPU as wait4 counts it.
        const std::string heads = (fs::path(bareHttp).parent_path() / "bare_heads").string();
        const auto start = Clock::now();
        const pid_t reader = fork();
        if (reader == 0) {
            const std::string f = (folder / "lathe").string(), n = std::to_string(requests);
            execl(heads.c_str(), heads.c_str(), f.c_str(), n.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(reader, &status, 0, &usage);
        const double wall = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / requests;
        const double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
        std::printf("%-40s %12s %12s %8s\n", "", "kald serve", "bare_heads", "ratio");
        Row("time an answer / a pass of the heads", k.meanMicros, wall, "us");
        Row("CPU an answer / a pass (whole process)", k.cpuMicros, cpu / requests, "us");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "bare_heads failed\n");
    }

    for (pid_t pid : {server, bare}) kill(pid, SIGTERM);
    for (pid_t pid : {server, bare}) waitpid(pid, nullptr, 0);
    fs::remove_all(folder);
    return k.answered == requests && b.answered == requests ? 0 : 1;
}
