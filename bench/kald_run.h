#pragma once
// What the benchmarks that run KALD itself share: KALD in a terminal of its own, a wait for a
// condition with a limit, and the readings of /proc they count a server and its stations by.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kald::bench {

// KALD in a terminal of its own, with COM1 and any further options; what it shows is read and
// thrown away, so that it never waits for its terminal.
class Kald {
public:
    Kald(const std::string& binary, const std::filesystem::path& folder, const std::string& com1,
         const std::vector<std::string>& more = {}) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(folder.c_str()) != 0) _exit(126);
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            // The journal goes with the rest into the run's folder, never the user's state folder.
            setenv("XDG_STATE_HOME", folder.c_str(), 1);
            std::vector<const char*> argv = {binary.c_str(), "--com1", com1.c_str()};
            for (const auto& m : more) argv.push_back(m.c_str());
            argv.push_back(nullptr);
            execv(binary.c_str(), const_cast<char* const*>(argv.data()));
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
        if (pid_ > 0) End();
        stop_ = true;
        drain_.join();
        close(master_);
    }
    Kald(const Kald&) = delete;
    Kald& operator=(const Kald&) = delete;

    void Keys(const std::string& keys) const { (void)!write(master_, keys.data(), keys.size()); }
    pid_t Pid() const { return pid_; }

    // Ends KALD with SIGTERM and reaps it: what the whole process cost over its life, every
    // thread included, also the port's reader that ended when the port closed.
    rusage End() {
        rusage usage{};
        if (pid_ <= 0) return usage;
        kill(pid_, SIGTERM);
        int status;
        wait4(pid_, &status, 0, &usage);
        pid_ = -1;
        return usage;
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

// Whether the condition came true within the limit; it is looked at every few milliseconds.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A file's whole text (of /proc: its size is not known before it is read).
inline std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The number after name in text ("Pss:" in smaps_rollup); 0 without it.
inline long Field(const std::string& text, const std::string& name) {
    const auto at = text.find(name);
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + name.size());
}

// The server and its stations: the process and every child of it.
inline std::vector<pid_t> Family(pid_t server) {
    std::vector<pid_t> pids = {server};
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = Slurp(entry.path() / "stat");
        const auto close = stat.rfind(')');
        int ppid = 0;
        char state;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == server)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

}  // namespace kald::bench
