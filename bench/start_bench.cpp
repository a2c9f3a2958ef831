// What a command costs to start and what a line costs to keep, the whole process counted:
//
// - the wall time of `kald --version` and of `kald check` on a small program, each the median
//   of many runs, beside a dynamically linked C hello in the same run, and the dynamic loader's
//   share of each (LD_DEBUG=statistics, in TSC cycles, over the whole run's cycles);
// - kald serve with many lines and its journal (SQLite), silent after opening them: the PSS
//   of the supervisor and every station together, divided by the lines, beside a bare reader
//   for each line; and what one station still dirties, mapping by mapping, and which of KALD's
//   plugins the supervisor and a station mapped.
//
//   kald_start_bench KALD BARE_HELLO BARE_READER [runs] [lines]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kald_run.h"
#include "tools/ncsim/pty.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kald::bench::Family;
using kald::bench::Field;
using kald::bench::Slurp;

struct Run {
    double ms = 0;
    double loaderShare = 0;  // of the run's TSC cycles; 0 unless asked
};

// One run of the command, its output thrown away; with a loader's log, the loader's share.
Run Once(const std::vector<std::string>& args, const fs::path& folder, const fs::path& loaderLog = {}) {
    const auto start = std::chrono::steady_clock::now();
    const unsigned long long cycles = __rdtsc();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        if (!loaderLog.empty()) {
            setenv("LD_DEBUG", "statistics", 1);
            setenv("LD_DEBUG_OUTPUT", loaderLog.c_str(), 1);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Run run;
    const unsigned long long spent = __rdtsc() - cycles;
    run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "%s ended with %d\n", args[0].c_str(), status);
    if (!loaderLog.empty()) {
        const fs::path log = loaderLog.string() + "." + std::to_string(pid);
        run.loaderShare = static_cast<double>(Field(Slurp(log), "total startup time in dynamic loader: ")) / spent;
        fs::remove(log);
    }
    return run;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Start {
    double ms, loaderShare;
};

// The commands are taken in turn, so that the machine's load falls on each alike.
std::vector<Start> Starts(const std::vector<std::vector<std::string>>& commands, const fs::path& folder, int runs) {
    std::vector<std::vector<double>> ms(commands.size()), share(commands.size());
    for (int i = 0; i < runs; ++i)
        for (std::size_t c = 0; c < commands.size(); ++c) {
            ms[c].push_back(Once(commands[c], folder).ms);
            share[c].push_back(Once(commands[c], folder, folder / "loader").loaderShare);
        }
    std::vector<Start> result;
    for (std::size_t c = 0; c < commands.size(); ++c) result.push_back({Median(ms[c]), Median(share[c])});
    return result;
}

long Pss(pid_t pid) { return Field(Slurp("/proc/" + std::to_string(pid) + "/smaps_rollup"), "Pss:"); }

// A station's private dirty pages, mapping by mapping (the anonymous ones together), largest first.
std::vector<std::pair<long, std::string>> Dirty(pid_t pid) {
    std::map<std::string, long> by;
    std::istringstream smaps(Slurp("/proc/" + std::to_string(pid) + "/smaps"));
    std::string line, name;
    while (std::getline(smaps, line)) {
        if (line.find("Private_Dirty:") == 0) by[name] += Field(line, "Private_Dirty:");
        else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode;
            fields >> range >> perms >> offset >> device >> inode;
            std::getline(fields >> std::ws, name);
            if (name.empty()) name = "[anonymous]";
        }
    }
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto& [n, kib] : by) sorted.emplace_back(kib, n);
    std::sort(sorted.rbegin(), sorted.rend());
    return sorted;
}

// The plugins of the binary (beside it, or in its installed folder) the process has mapped.
std::vector<std::string> PluginsMapped(pid_t pid, const fs::path& kald) {
    std::vector<std::string> found;
    std::istringstream maps(Slurp("/proc/" + std::to_string(pid) + "/maps"));
    std::string line;
    const fs::path folders[] = {kald.parent_path(), (kald.parent_path() / "../lib/kald").lexically_normal()};
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const fs::path file = line.substr(slash);
        if (file.extension() != ".so") continue;
        for (const auto& folder : folders)
            if (file.parent_path() == folder && std::find(found.begin(), found.end(), file.stem().string()) == found.end())
                found.push_back(file.stem().string());
    }
    return found;
}

std::string Named(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
    return names.empty() ? "none" : text;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 4) {
        std::fprintf(stderr, "usage: kald_start_bench KALD BARE_HELLO BARE_READER [runs] [lines]\n");
        return 2;
    }
    const std::string kald = fs::absolute(argv[1]).string(), hello = fs::absolute(argv[2]).string(),
                      bareReader = fs::absolute(argv[3]).string();
    const int runs = argc > 4 ? std::atoi(argv[4]) : 200;
    const int lines = argc > 5 ? std::atoi(argv[5]) : 32;
    char tmpl[] = "/tmp/kald-start-bench-XXXXXX";
    const fs::path folder = mkdtemp(tmpl);
    std::ofstream(folder / "SMALL.NC") << "%\nO1234\nN1G01X12.345Y-67.890F300\nN2M30\n%\n";

    const auto starts = Starts({{hello}, {kald, "--version"}, {kald, "check", "SMALL.NC"}}, folder, runs);
    std::printf("start-up, the median of %d runs%43s %8s %8s\n", runs, "ms", "ratio", "loader");
    const char* names[] = {"a dynamic C hello", "kald --version", "kald check SMALL.NC"};
    for (std::size_t i = 0; i < starts.size(); ++i)
        std::printf("  %-60s %8.3f %8.2f %7.1f%%\n", names[i], starts[i].ms, starts[i].ms / starts[0].ms,
                    100 * starts[i].loaderShare);

    // The server with its journal, its lines on pseudo-terminals that stay silent.
    std::vector<kald::ncsim::Pty> ncs, bareNcs;
    std::string config;
    for (int i = 0; i < lines; ++i) {
        ncs.push_back(kald::ncsim::OpenPty(9600));
        config += "[machine.line" + std::to_string(i) + "]\nport = \"" + ncs.back().slavePath + "\"\nspeed = 9600\n";
    }
    std::ofstream(folder / "kald.toml") << config;
    fs::create_directories(folder / "run");
    fs::permissions(folder / "run", fs::perms::owner_all);
    const pid_t server = fork();
    if (server == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
        setenv("XDG_STATE_HOME", folder.c_str(), 1);
        unsetenv("NOTIFY_SOCKET");
        const int log = open((folder / "serve.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, STDERR_FILENO);
        execl(kald.c_str(), kald.c_str(), "serve", static_cast<char*>(nullptr));
        _exit(127);
    }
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
    const auto allOpen = [](std::vector<kald::ncsim::Pty>& ptys) {
        return [&ptys] {
            for (auto& p : ptys)
                if (!kald::ncsim::SlaveOpen(p.master.get())) return false;
            return true;
        };
    };
    if (!kald::bench::WaitFor(allOpen(ncs), 60s) || !kald::bench::WaitFor(allOpen(bareNcs), 60s))
        std::fprintf(stderr, "not every line was opened\n");
    std::this_thread::sleep_for(2s);

    const std::vector<pid_t> family = Family(server);
    long serverPss = 0, barePss = 0;
    for (pid_t pid : family) serverPss += Pss(pid);
    for (pid_t pid : bare) barePss += Pss(pid);
    std::printf("\n%d lines, silent, with the journal%30s %8s %8s\n", lines, "kald serve", "bare", "ratio");
    std::printf("  %-50s %10.1f %8.1f %8.2f\n", "PSS a line, KiB (the supervisor's shared out)",
                static_cast<double>(serverPss) / lines, static_cast<double>(barePss) / lines,
                static_cast<double>(serverPss) / std::max(1L, barePss));
    std::printf("  %-50s %10ld\n", "the supervisor's PSS, KiB", Pss(server));
    std::printf("  %d stations; what one dirties of its own, KiB:\n", static_cast<int>(family.size()) - 1);
    if (family.size() > 1) {
        const auto dirty = Dirty(family[1]);
        for (std::size_t i = 0; i < dirty.size() && i < 8; ++i)
            std::printf("    %8ld  %s\n", dirty[i].first, dirty[i].second.c_str());
        std::printf("  plugins mapped: the supervisor %s; a station %s\n", Named(PluginsMapped(server, kald)).c_str(),
                    Named(PluginsMapped(family[1], kald)).c_str());
    }

    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);
    for (pid_t pid : bare) kill(pid, SIGTERM);
    for (pid_t pid : bare) waitpid(pid, &status, 0);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return static_cast<int>(family.size()) == lines + 1 ? 0 : 1;
}
