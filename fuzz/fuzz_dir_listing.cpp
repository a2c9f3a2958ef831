// The file selection dialog over whatever names a folder holds: the input makes a folder of
// files and directories with any host names (bytes that are no UTF-8, names without a
// Shift-JIS form, long ones, ones that look like drive entries), then types keys and clicks
// at cells, and ends with ESC. The dialog must never crash or hang, its screen must stay
// drawable, and what it gives back is the empty text or the path of a file that is there,
// under the name it was listed by: never some other file.

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "dialog/dlog_mgr.h"
#include "expect.h"
#include "screen_check.h"
#include "mouse/mouse.h"
#include "curses/glyphs.h"
#include "pc98/pc98.h"
#include "services/runner.h"
#include "services/services.h"
#include "support/fake_terminal.h"
#include "support/scripted_host.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kald::fuzz::Expect;
using kald::fuzz::ExpectDrawable;
using kald::pc98::SpecialKey;
using kald::pc98::TerminalEvent;
using kald::pc98::TextVram;

constexpr std::size_t kMostNames = 30;
constexpr std::size_t kMostKeys = 200;
// A dialog that has not closed after this many looks at the keyboard hangs.
constexpr int kMostLooks = 200000;

// A host name from the input's bytes, or "" when no file can have it.
std::string HostName(const std::string& bytes) {
    std::string name;
    for (char c : bytes)
        if (c != '/' && c != '\0') name += c;
    if (name == "." || name == ".." || name.size() > 200) return {};
    return name;
}

// The key a byte of the input stands for; mouse presses take the next two bytes as the cell.
std::vector<TerminalEvent> KeysOf(const std::string& bytes) {
    std::vector<TerminalEvent> keys;
    for (std::size_t i = 0; i < bytes.size() && keys.size() < kMostKeys; ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        switch (b % 12) {
        case 0: keys.push_back(kald::testing::Special(SpecialKey::Up)); break;
        case 1: keys.push_back(kald::testing::Special(SpecialKey::Down)); break;
        case 2: keys.push_back(kald::testing::Special(SpecialKey::Left)); break;
        case 3: keys.push_back(kald::testing::Special(SpecialKey::Right)); break;
        case 4: keys.push_back(kald::testing::Special(SpecialKey::Tab)); break;
        case 5: keys.push_back(kald::testing::Special(SpecialKey::Enter)); break;
        case 6: keys.push_back(kald::testing::Char(U' ')); break;
        case 7: keys.push_back(kald::testing::Char(U'[')); break;
        case 8:
        case 9:
            if (i + 2 < bytes.size()) {
                const int row = static_cast<std::uint8_t>(bytes[i + 1]) % 25;
                const int col = static_cast<std::uint8_t>(bytes[i + 2]) % 80;
                keys.push_back(kald::testing::MouseEvent(row, col, true));
                keys.push_back(kald::testing::MouseEvent(row, col, false));
                i += 2;
            }
            break;
        default: keys.push_back(kald::testing::Char(static_cast<char32_t>('A' + b % 26))); break;
        }
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        return true;
    }();
    (void)ready;
    static kald::host::GlyphTable glyphs;
    const std::string input(reinterpret_cast<const char*>(data), size);

    // The names, one a line, up to an empty line; the first byte says file or directory.
    kald::testing::TempDir folder("kald-fuzz-listing");
    std::set<std::string> files;
    std::size_t at = 0;
    for (std::size_t made = 0; at < input.size() && made < kMostNames; ++made) {
        std::size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(at, end - at);
        at = end + 1;
        if (line.empty()) break;
        const std::string name = HostName(line.substr(1));
        if (name.empty()) continue;
        const fs::path path = folder.path() / name;
        if (fs::exists(path)) continue;
        if (line[0] & 1) {
            fs::create_directory(path);
        } else {
            std::ofstream(path, std::ios::binary) << "%\r\n%\r\n";
            files.insert(name);
        }
    }
    const std::vector<TerminalEvent> keys = KeysOf(at < input.size() ? input.substr(at) : std::string());

    kald::testing::ScriptedHost host;
    auto& terminal = host.terminal;
    kald::pc98::Pc98 machine(host.clock, host.Parts());
    terminal.SetScreen(&machine.Vram());
    Expect(machine.GetDrives().Map('A', folder.path(), nullptr), "the folder as drive A:");

    // A key or a click at every few looks at the keyboard, as a hand types: the dialog empties
    // the buffer before each key, which a key at every look would never let it do. ESC once
    // they are all typed, and again.
    std::size_t next = 0;
    int looks = 0;
    terminal.SetScript([&](const TextVram& v) -> std::vector<TerminalEvent> {
        Expect(++looks < kMostLooks, "the dialog answers and closes");
        if (looks % 64 == 0) ExpectDrawable(v, glyphs);
        if (looks % 4 != 0) return {};
        if (next < keys.size()) return {keys[next++]};
        return {kald::testing::Special(SpecialKey::Escape)};
    });

    std::string chosen;
    int status;
    {
        kald::Services services(machine);
        kald::mouse::Mouse mouse(services.console, services.errors, services.interrupts);
        kald::dialog::DlogMgr dlog(services.console, services.memory, services.files, services.errors, mouse,
                                   services.interrupts, services.reasons);
        status = kald::Runner(machine, services).Run([&] {
            dlog.DlogInit();
            mouse.MouseShow();
            chosen = dlog.DlogFileSelect("*.*", kald::SJ("転送するファイルを選んで下さい"));
            mouse.MouseHide();
        });
    }
    // A directory that cannot be entered ends with its report, as it must; anything else
    // ends the dialog by a choice or by ESC.
    Expect(status == 0 || status == kald::err::PathNotFound || status == kald::err::PathAccessError ||
               status == kald::err::DiskNotReady,
           "the dialog closes, or a directory it cannot enter ends the program with its report");
    ExpectDrawable(machine.Vram(), glyphs);
    if (status == 0 && !chosen.empty()) {
        auto resolved = machine.GetDrives().Resolve(chosen);
        Expect(resolved.error == 0, "the path chosen names a file");
        struct stat st {};
        Expect(::stat(resolved.hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode), "the file chosen is there");
        const fs::path host(resolved.hostPath);
        Expect(host.parent_path() != folder.path() || files.count(host.filename().string()) == 1,
               "the file chosen is one the folder holds, under its own name");
    }
    return 0;
}
