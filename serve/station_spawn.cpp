#include "serve/station_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kald::serve {

std::optional<SpawnedStation> SpawnStation(const std::string& program, const std::string& name,
                                           const std::string& folder, std::string* why) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        *why = folder + ": " + ec.message();
        return std::nullopt;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        *why = std::string("socketpair: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Everything the child needs is made before the fork: after it, only what is safe in a
    // child of a process that may have threads, up to the exec.
    std::vector<std::string> args = {"kald", "serve", "--station", name, "--control-fd", "3"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    const pid_t pid = fork();
    if (pid == 0) {
        if (pair[1] == 3) fcntl(3, F_SETFD, 0);
        else dup2(pair[1], 3);
        if (chdir(folder.c_str()) != 0) _exit(126);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pair[1]);
    if (pid < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        close(pair[0]);
        return std::nullopt;
    }
    return SpawnedStation{pid, pair[0]};
}

}  // namespace kald::serve
