// How long the file dialog's listing of a folder of 10,000 files takes through the machine,
// beside a bare C scan of the same folder in the same run. The machine does what the dialog
// asks of it: its file search, then its directory search, each a find first and a find next
// for every entry through INT 21h, every name and attribute delivered in the find area. The
// bare scan reads the folder and stats every entry by its full path. Each is run several
// times over a warm folder, and the best time of each is compared.
//
//   kald_listing_bench [files]

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/dos.h"
#include "base/registers.h"
#include "host/posix_drive.h"
#include "pc98/data_segment.h"
#include "pc98/pc98.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The baseline, as plain C would write it: readdir, and a stat of each entry's full path.
extern "C" long BareScan(const char* dir) {
    DIR* d = opendir(dir);
    if (!d) return -1;
    long seen = 0;
    char path[4096];
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        struct stat st;
        snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        if (stat(path, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) ++seen;
    }
    closedir(d);
    return seen;
}

class MachineListing {
public:
    explicit MachineListing(const std::string& dir) : pc98_(clock_, {.drive = &disk_}) {
        if (!pc98_.GetDrives().Map('B', dir, nullptr)) {
            std::fprintf(stderr, "cannot map %s\n", dir.c_str());
            std::exit(1);
        }
        auto& data = pc98_.GetDataSegment();
        pattern_ = data.Allocate(128);
        area_ = data.Allocate(kAreaSize);
        data.WriteBytes(pattern_, std::string("B:\\*.*") + '\0');
    }

    // What the dialog does to fill its lists: it asks for the drives, then makes its two
    // searches. The names found.
    long List() {
        kald::RegistersX r;
        r.ax = 0x1900;
        Call(r);
        return Search(0x10) + Search(0x10);
    }

private:
    // The dialog's find area takes any host name.
    static constexpr std::uint16_t kAreaSize = kald::dos::kFindName + 256;

    long Search(std::uint16_t attributes) {
        kald::RegistersX r;
        r.ax = 0x1A00;
        r.dx = area_;
        Call(r);
        r = {};
        r.ax = 0x4E00;
        r.cx = attributes;
        r.dx = pattern_;
        Call(r);
        long found = 0;
        auto& data = pc98_.GetDataSegment();
        while (!kald::Carry(r)) {
            found += data.ReadString(static_cast<std::uint16_t>(area_ + kald::dos::kFindName)).empty() ? 0 : 1;
            r = {};
            r.ax = 0x4F00;
            Call(r);
        }
        return found;
    }
    void Call(kald::RegistersX& r) { pc98_.GetInterrupts().Interrupt(0x21, r); }

    kald::SystemClock clock_;
    kald::host::PosixDrive disk_;
    kald::pc98::Pc98 pc98_;
    std::uint16_t pattern_ = 0;
    std::uint16_t area_ = 0;
};

template <typename F>
double BestMs(int runs, F&& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = Steady::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const fs::path dir = fs::temp_directory_path() / ("kald-listing-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "O%05d.NC", i);
        std::ofstream(dir / name) << "%\nG01\n%\n";
    }

    MachineListing machine(dir.string());
    long bareSeen = 0, machineSeen = 0;
    constexpr int kRuns = 9;
    // Warm the folder's entries first: both then read what the kernel holds already.
    BareScan(dir.c_str());
    const double bare = BestMs(kRuns, [&] { bareSeen = BareScan(dir.c_str()); });
    const double kald = BestMs(kRuns, [&] { machineSeen = machine.List(); });
    std::printf("listing of %d files: bare readdir + stat %.1f ms (%ld entries), KALD's two searches %.1f ms "
                "(%ld names), ratio %.2f\n",
                files, bare, bareSeen, kald, machineSeen, kald / bare);
    fs::remove_all(dir);
    return 0;
}
