// KALD's command line, the arguments separated by NUL bytes in the input, and the drives it
// maps: refused with a message, or options whose help fits the terminal and whose every
// --drive makes a drive that can be named. KALD is started, as it were, in a folder deep in a tree of Japanese names, so that
// a drive given over the working directory starts there.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "expect.h"
#include "host/options.h"
#include "host/posix_drive.h"
#include "pc98/drives.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kald::fuzz::Expect;

const kald::testing::TempDir& Tree() {
    static const kald::testing::TempDir tree("kald-fuzz-options");
    return tree;
}

// The working directory for one input; libFuzzer itself, which names its folders as it was
// given them, gets its own back.
using StartedIn = kald::testing::InDirectory;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool built = [] {
        Tree().Dir("加工/プログラム/work");
        Tree().Dir("café/work");
        return true;
    }();
    (void)built;
    const StartedIn here(Tree() / "加工/プログラム/work");

    std::vector<std::string> args;
    std::string arg;
    for (std::size_t i = 0; i < size && args.size() < 32; ++i) {
        if (data[i] == 0) {
            args.push_back(std::move(arg));
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    if (size > 0) args.push_back(std::move(arg));

    const auto result = kald::host::ParseOptions(args);
    Expect(result.options.has_value() == result.error.empty(), "options, or else a message");
    if (!result.options) return 0;
    for (std::size_t start = 0, end; start < result.options->help.size(); start = end + 1) {
        end = result.options->help.find('\n', start);
        Expect(end != std::string::npos, "the help ends its every line");
        Expect(end - start <= 79, "the help fits 80 columns");
    }
    Expect(!result.options->com1.empty(), "a device for COM1");
    const auto& o = *result.options;
    if (o.help.empty() && (o.command == kald::host::Command::Send || o.command == kald::host::Command::Receive))
        Expect(!o.files.empty() && (o.speed || o.com1Given || !o.machine.empty()),
               "a transfer has its files and a speed");
    if (o.help.empty() && o.command == kald::host::Command::Receive) Expect(o.files.size() == 1, "one file received");

    kald::host::PosixDrive disk;
    kald::pc98::Drives drives(&disk);
    for (const auto& [letter, dir] : result.options->drives) {
        Expect(letter >= 'A' && letter <= 'Z', "a drive letter A to Z");
        Expect(!dir.empty(), "a directory for each drive");
        std::string why;
        if (!drives.Map(letter, dir, &why)) {
            Expect(!why.empty(), "a reason for a drive refused");
            continue;
        }
        const int drive = letter - 'A';
        const std::string root = drives.HostRoot(drive);
        Expect(!root.empty() && root[0] == '/', "a drive stands for an absolute path");
        const auto start = drives.Resolve(std::string(1, letter) + ":.");
        Expect(start.error == 0, "a mapped drive's current directory can be named");
        const std::string below = root == "/" ? root : root + "/";
        Expect(start.hostPath == root || start.hostPath.starts_with(below), "a drive starts within its directory");
        Expect(fs::is_directory(start.hostPath), "a drive starts in a directory");
    }
    return 0;
}
