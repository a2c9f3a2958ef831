// DOS names as the program gives them (Shift-JIS, drive letters, "\" and "/", "." and "..")
// over a folder tree of awkward host names: names that differ only in case, Japanese names,
// a trail byte that is "\", names without a Shift-JIS form, links. Whatever the name, the
// drives answer within the folder a drive stands for, and what they list can be named again.
// The input is a series of calls: each takes its text from the front of the input (a "\"
// written twice, ended by a lone one) and the byte that picks it from the back.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/charset.h"
#include "base/dos.h"
#include "base/sjis.h"
#include "expect.h"
#include "host/posix_drive.h"
#include "pc98/drives.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kald::fuzz::Expect;
using kald::pc98::Drives;

const kald::testing::TempDir& Tree() {
    static const kald::testing::TempDir tree("kald-fuzz-drives");
    return tree;
}

void Build(const kald::testing::TempDir& t) {
    t.File("PROG.NC");
    t.Dir("sub/Deep");
    t.File("sub/Deep/o1.nc");
    t.File("sub/Pair.nc");
    t.File("sub/PAIR.NC");
    t.File("Case.Nc");
    t.Dir("日本語");
    t.File("日本語/加工.NC");
    t.Dir("ソフト");        // ソ is 83h 5Ch in Shift-JIS
    t.File("ソフト/表.txt");  // and 表 is 95h 5Ch
    t.File("café.txt");      // no Shift-JIS form
    t.File("wave〜.txt");    // folds into another character and back
    t.File("back\\slash");
    t.File(".hidden");
    fs::create_directory_symlink("sub", t / "link");
    fs::create_directory_symlink(".", t / "loop");
}

int DriveOf(const Drives& drives, std::string_view dos) {
    if (dos.size() >= 2 && dos[1] == ':' && std::isalpha(static_cast<unsigned char>(dos[0])))
        return (dos[0] | 0x20) - 'a';
    return drives.CurrentDrive();
}

// A host path the drive may give for a name: at or below its folder, no step outside it.
void ExpectInside(const std::string& root, const std::string& host) {
    Expect(host == root || (host.size() > root.size() && host.compare(0, root.size(), root) == 0 &&
                            host[root.size()] == '/'),
           "a host path within the drive's folder");
    std::string_view rest = std::string_view(host).substr(root.size());
    while (!rest.empty()) {
        rest.remove_prefix(1);
        std::string_view name = rest.substr(0, rest.find('/'));
        Expect(!name.empty() && name != "." && name != "..", "a host path without empty, \".\" or \"..\" steps");
        rest.remove_prefix(name.size());
    }
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CheckResolve(const Drives& drives, const std::string& dos) {
    const auto r = drives.Resolve(dos);
    if (r.error != 0) {
        Expect(r.error == kald::dos::kInvalidName || r.error == kald::dos::kInvalidDrive, "a name or drive refused");
        Expect(r.hostPath.empty(), "no host path for a refused name");
        return;
    }
    ExpectInside(drives.HostRoot(DriveOf(drives, dos)), r.hostPath);
}

void CheckChangeDir(Drives& drives, const std::string& dos) {
    const int drive = DriveOf(drives, dos);
    const std::string before = drives.CurrentDir(drive);
    const auto code = drives.ChangeDir(dos);
    Expect(code == 0 || code == kald::dos::kPathNotFound || code == kald::dos::kAccessDenied,
           "moved, or path not found, or access denied");
    if (code != 0) {
        Expect(drives.CurrentDir(drive) == before, "a failed change leaves the current directory");
        return;
    }
    const std::string letter(1, static_cast<char>('A' + drive));
    const auto here = drives.Resolve(letter + ":\\" + drives.CurrentDir(drive));
    Expect(here.error == 0 && IsDirectory(here.hostPath), "the current directory can be named and is one");
    Expect(drives.Resolve(letter + ":.").hostPath == here.hostPath, "\".\" is the current directory");
}

void CheckList(const Drives& drives, const std::string& dos) {
    const auto entries = drives.List(dos);
    if (!entries) return;
    const std::string sep = dos.back() == ':' ? "" : "\\";
    std::set<std::string> seen;
    for (const auto& e : *entries) {
        Expect(seen.insert(e.name).second, "each name listed once");
        if (e.name == "." || e.name == "..") {
            Expect(e.directory && !e.hidden, "\".\" and \"..\" are directories");
            continue;
        }
        const auto host = kald::SjisToUtf8(e.name);
        Expect(host && Drives::HostToDos(*host) == e.name, "a listed name leads back to its host name");
        Expect(e.hidden == (e.name[0] == '.'), "hidden exactly when the host hides it");
        const auto r = drives.Resolve(dos + sep + e.name);
        Expect(r.error == 0, "a listed name can be named");
        struct stat st {};
        Expect(lstat(r.hostPath.c_str(), &st) == 0, "a listed name names what was listed");
        Expect(e.directory == IsDirectory(r.hostPath), "a directory exactly when it is one");
    }
}

void CheckHostToDos(const std::string& host) {
    const auto dos = Drives::HostToDos(host);
    if (!dos) return;
    Expect(kald::SjisToUtf8(*dos) == host, "a Shift-JIS name that leads back to the host name");
    for (std::size_t i = 0; i < dos->size(); ++i) {
        if (kald::IsLeadByte(static_cast<std::uint8_t>((*dos)[i])) && i + 1 < dos->size()) ++i;
        else Expect((*dos)[i] != '\\', "no lone \"\\\" in a name");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool built = (Build(Tree()), true);
    (void)built;
    const auto& tree = Tree();

    kald::host::PosixDrive disk;
    Drives drives(&disk);
    Expect(drives.Map('A', tree.path(), nullptr) && drives.Map('B', tree / "sub", nullptr) &&
               drives.Map('J', tree / "日本語", nullptr),
           "the tree's drives");
    FuzzedDataProvider in(data, size);
    while (in.remaining_bytes() > 0) {
        const auto call = in.ConsumeIntegral<std::uint8_t>();
        const std::string text = in.ConsumeRandomLengthString(96);
        switch (call % 5) {
        case 0: CheckResolve(drives, text); break;
        case 1: CheckChangeDir(drives, text); break;
        case 2: CheckList(drives, text); break;
        case 3: CheckHostToDos(text); break;
        case 4:
            drives.SetCurrentDrive(call / 5 % 27);
            Expect(drives.DriveExists(drives.CurrentDrive()), "the current drive is one that exists");
            break;
        }
    }
    return 0;
}
