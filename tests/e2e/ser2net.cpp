/*
 * Runs ser2net or a Python script as a child process in front of one serial line; each constructor
 * returns only once its server listens. Spawn starts either child and End stops and reaps it,
 * leaving pid_ at -1 so that ending twice does no harm. Ser2net is told ports picked beforehand
 * with FreeLoopbackPort, then found through Linux's /proc to hold them itself, while the Python
 * server reports its port through a file. A constructor that fails ends its child before it
 * throws, since no destructor runs for an object that was never completed.
 */
#include "ser2net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace kald::e2e {

using namespace std::chrono_literals;

// Binds to port 0, for which the kernel picks a free port, and reads the choice back with
// getsockname. Closing the socket frees the port again, so nothing reserves it for the caller.
// Returns 0 when the bind or the lookup fails.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

namespace {

// The inode of the socket that listens on the loopback port; 0 when none does.
unsigned long ListenerInode(int port) {
    // /proc/net/tcp: "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout
    // inode ...", addresses as hex, 0A is LISTEN.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    // The first line holds the column titles.
    std::getline(table, line);
    while (std::getline(table, line)) {
        char local[64], remote[64], state[8];
        unsigned long inode = 0;
        // Starred fields are skipped and not counted, so a complete line yields 4: both addresses,
        // the state and the inode.
        if (std::sscanf(line.c_str(), "%*s %63s %63s %7s %*s %*s %*s %*s %*s %lu", local, remote, state, &inode) ==
                4 &&
            std::string(local) == wanted && std::string(state) == "0A")
            return inode;
    }
    return 0;
}

// Each entry in /proc/PID/fd is a link, and one for a socket reads like "socket:[48213]", with the
// inode that /proc/net/tcp lists. A process that has gone gives an empty listing, hence false; a
// descriptor closed meanwhile gives an empty path, which matches nothing.
bool HoldsSocket(pid_t pid, unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code e;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e)) {
        std::error_code gone;
        if (std::filesystem::read_symlink(fd.path(), gone).string() == wanted) return true;
    }
    return false;
}

}  // namespace

bool Listening(int port) { return ListenerInode(port) != 0; }

namespace {

// The first argument must be a full path, as posix_spawn does not search PATH. Returns -1 on
// failure; otherwise the caller owns the child and must reap it, here through End or waitpid.
pid_t Spawn(std::vector<std::string> args, const std::string& log) {
    std::vector<char*> argv;
    // These pointers lead into args, which must stay unchanged until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added: standard output must already be the log when standard
    // error is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int e = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return e == 0 ? pid : -1;
}

void End(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    // 0 means still running. The child's pid ends the loop, and so does -1, when there is no such
    // child left to wait for.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid = -1;
}

const char* const kSystemPython = "/usr/bin/python3";

}  // namespace

std::optional<std::filesystem::path> Ser2net::Binary() {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        std::filesystem::path p = std::filesystem::path(dir) / "ser2net";
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
}

Ser2net::Ser2net(const std::filesystem::path& folder, const std::string& line) {
    const auto binary = Binary();
    if (!binary) throw std::runtime_error("ser2net is not installed");
    const auto config = folder / "ser2net.yaml";
    const std::string pidFile = (folder / "ser2net.pid").string();
    const std::string log = (folder / "ser2net.log").string();
    // A port found free may be taken by a test run beside this one before ser2net binds it:
    // ser2net then goes on without it, and the other test's server would answer in its place.
    // So each port must be ser2net's own; another pair is tried when one was taken.
    for (int attempt = 1;; ++attempt) {
        rfc2217Port_ = FreeLoopbackPort();
        // The first port is already released, so the kernel may hand out the same one again.
        do rawPort_ = FreeLoopbackPort();
        while (rawPort_ == rfc2217Port_);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // ser2net reads it.
        std::ofstream(config) << "connection: &rfc2217\n"
                              << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217Port_ << "\n"
                              << "  connector: serialdev," << line << ",9600n81,local\n"
                              << "connection: &raw\n"
                              << "  accepter: tcp,127.0.0.1," << rawPort_ << "\n"
                              << "  connector: serialdev," << line << ",9600n81,local\n";
        // In the foreground, without the lock files of a system's serial ports.
        std::vector<std::string> args = {binary->string(), "-n", "-d", "-u", "-P", pidFile, "-c", config.string()};
        pid_ = Spawn(std::move(args), log);
        if (pid_ <= 0) throw std::runtime_error("ser2net did not start");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            const unsigned long listeners[] = {ListenerInode(rfc2217Port_), ListenerInode(rawPort_)};
            int ours = 0;
            bool taken = false;
            for (const unsigned long inode : listeners) {
                // Not listening yet: neither ours nor taken, so the next pass looks again.
                if (inode == 0) continue;
                if (HoldsSocket(pid_, inode)) ++ours;
                else taken = true;
            }
            if (ours == 2) return;
            int status = 0;
            // Leaves only the inner loop; the Stop below it then ends this ser2net before a new
            // pair is tried. A port taken on the fifth attempt throws instead.
            if (taken && attempt < 5) break;
            if (taken || std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, &status, WNOHANG) == pid_) {
                Stop();
                throw std::runtime_error("ser2net does not listen; its log is in " + log);
            }
            std::this_thread::sleep_for(20ms);
        }
        Stop();
    }
}

bool PortManagerServer::Available() {
    if (::access(kSystemPython, X_OK) != 0) return false;
    // The import fails with a non-zero exit status when pyserial is missing.
    pid_t pid = Spawn({kSystemPython, "-c", "import serial.rfc2217"}, "/dev/null");
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PortManagerServer::PortManagerServer(const std::filesystem::path& folder, const std::string& line) {
    const auto portFile = folder / "portmanager.port";
    const std::string log = (folder / "portmanager.log").string();
    // A port file left from an earlier run would be read as this server's port.
    std::filesystem::remove(portFile);
    pid_ = Spawn({kSystemPython, RFC2217_SERVER_SCRIPT, line, portFile.string()}, log);
    if (pid_ <= 0) throw std::runtime_error("the RFC 2217 server script did not start");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Opens the file afresh on each pass; reading fails while it is missing or empty.
    while (!(std::ifstream(portFile) >> port_)) {
        int status = 0;
        if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, &status, WNOHANG) == pid_) {
            End(pid_);
            throw std::runtime_error("the RFC 2217 server script does not listen; its log is in " + log);
        }
        std::this_thread::sleep_for(20ms);
    }
}

PortManagerServer::~PortManagerServer() { End(pid_); }

void Ser2net::Stop() { End(pid_); }

}  // namespace kald::e2e
