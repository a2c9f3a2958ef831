// The memory a program file costs the subcommands, beside a bare C program that reads the same
// file in pieces: the largest resident set of `kald check FILE`, of `kald send FILE` through a
// pseudo-terminal whose far end the bench reads as fast as it goes, and of bare_scan FILE, for
// a program of the given size; the ratio to bare_scan's, which is the floor of reading it.
//
//   kald_check_bench KALD BARE_SCAN [MiB]

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/ncsim/pty.h"

namespace {

namespace fs = std::filesystem;

struct Usage {
    long maxRssKiB = 0;
    double cpu = 0;
    int status = -1;
};

Usage Run(const fs::path& folder, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return {usage.ru_maxrss, seconds(usage.ru_utime) + seconds(usage.ru_stime),
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kald_check_bench KALD BARE_SCAN [MiB]\n");
        return 2;
    }
    const std::string kald = fs::absolute(argv[1]).string();
    const std::string bare = fs::absolute(argv[2]).string();
    const std::size_t mib = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64;

    const fs::path folder = fs::temp_directory_path() / ("kald-check-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    {
        std::ofstream out(folder / "BIG.NC", std::ios::binary);
        out << "%\r\n";
        const std::string block = "N1 G01 X12.345 Y-67.890 F300\r\n";
        for (std::size_t written = 0; written < mib * 1024 * 1024; written += block.size()) out << block;
        out << "%\r\n";
    }

    const Usage scan = Run(folder, {bare, "BIG.NC"});
    const Usage check = Run(folder, {kald, "check", "BIG.NC"});

    auto nc = kald::ncsim::OpenPty(9600);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buf[65536];
        while (!done) {
            pollfd p{nc.master.get(), POLLIN, 0};
            if (poll(&p, 1, 100) > 0) (void)!read(nc.master.get(), buf, sizeof buf);
        }
    });
    const Usage send =
        Run(folder, {kald, "send", "--quiet", "--no-journal", "--com1", nc.slavePath, "--speed", "9600", "BIG.NC"});
    done = true;
    reader.join();
    fs::remove_all(folder);

    std::printf("a program of %zu MiB: the largest resident set\n", mib);
    std::printf("  bare_scan    %8ld KiB  (status %d, %.2f s CPU)\n", scan.maxRssKiB, scan.status, scan.cpu);
    std::printf("  kald check   %8ld KiB  (status %d, %.2f s CPU)  ratio %.1f\n", check.maxRssKiB, check.status,
                check.cpu, static_cast<double>(check.maxRssKiB) / scan.maxRssKiB);
    std::printf("  kald send    %8ld KiB  (status %d, %.2f s CPU)  ratio %.1f\n", send.maxRssKiB, send.status,
                send.cpu, static_cast<double>(send.maxRssKiB) / scan.maxRssKiB);
    return check.status == 0 && send.status == 0 && scan.status == 0 ? 0 : 1;
}
