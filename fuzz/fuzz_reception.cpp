// Whatever the NC sends, through the reception of the whole program (menu choice 1) on the
// scripted machine: the line code, the console, the file. The input is what arrives on the
// line once the port is open. The operator chooses 1, names the file, and types ESC, which
// gives up the reception once the line has fallen silent; back at the menu, 4 ends the
// program. It must end so, every time, with the file holding exactly what was recorded and
// every cell of the screen drawn as a printable glyph.

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "program/program.h"
#include "program/tapecode.h"
#include "base/sjis.h"
#include "expect.h"
#include "screen_check.h"
#include "curses/glyphs.h"
#include "pc98/pc98.h"
#include "services/runner.h"
#include "services/services.h"
#include "support/fake_terminal.h"
#include "support/scripted_host.h"
#include "support/temp_dir.h"
#include "support/vram_text.h"

namespace {

namespace fs = std::filesystem;
using kald::fuzz::Expect;
using kald::fuzz::ExpectDrawable;
using kald::pc98::SpecialKey;
using kald::pc98::TextVram;
using kald::testing::RowBytes;

// More than the port's ring holds would rightly end in error 69.
constexpr std::size_t kLongest = 16384;
// A program that has not ended after this many looks at the keyboard hangs.
constexpr int kMostLooks = 100000;

const kald::testing::TempDir& Folder() {
    static const kald::testing::TempDir folder("kald-fuzz-reception");
    return folder;
}

// What the file must hold: from the first "%" to the second, the line code made plain,
// without the tape's spaces and its CR, each LF a line end; and the end after the second.
std::string Recorded(const std::string& line) {
    std::string file;
    int percents = 0;
    for (char c : line) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == 0xA5) ++percents;
        if (percents == 0 || b == 0x8D || b == 0xA0 || b == 0x20) continue;
        file += b == 0x0A ? std::string("\r\n") : std::string(1, static_cast<char>(kald::app::RxTapeCode(b)));
        if (percents == 2) return file + "\r\n\x1A";
    }
    return file;
}

constexpr auto Shows = kald::testing::ShowsAt;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        Folder().File("XFRCNF.CNF", "9600\r\n");
        return true;
    }();
    (void)ready;
    static kald::host::GlyphTable glyphs;
    const std::string line(reinterpret_cast<const char*>(data), std::min(size, kLongest));
    const std::string file = Folder() / "OUT.NC";
    fs::remove(file);

    kald::testing::ScriptedHost host;
    auto& terminal = host.terminal;
    auto& serial = host.serial;
    serial.incoming = line;
    kald::pc98::Pc98 machine(host.clock, host.Parts());
    terminal.SetScreen(&machine.Vram());
    // The program's files are in the current directory of the current drive.
    Expect(machine.GetDrives().Map('A', Folder().path(), nullptr), "the folder as drive A:");

    const std::string menu = kald::SJ("処理を選択して下さい。");
    const std::string prompt = kald::SJ("保存するファイル名を入力して下さい。");
    const std::string anyKey = kald::SJ("何かキーを押してください");
    enum class Stage { Menu, Name, Receiving, Back, Done } stage = Stage::Menu;
    int looks = 0;
    terminal.SetScript([&](const TextVram& v) -> std::vector<kald::pc98::TerminalEvent> {
        Expect(++looks < kMostLooks, "the program goes on, whatever the line sent");
        Expect(machine.CursorRow() >= 1 && machine.CursorRow() <= kald::pc98::kRows && machine.CursorCol() >= 1 &&
                   machine.CursorCol() <= kald::pc98::kColumns + 1,
               "the cursor on the screen");
        // An error report waits for a key where a terminal is at hand; the run has failed by
        // then, and is let end to say so. A run that goes well looks a dozen times or so.
        if (looks > 50)
            for (int r = 1; r <= kald::pc98::kRows; ++r)
                if (RowBytes(v, r).find(anyKey) != std::string::npos) return {kald::testing::Special(SpecialKey::Enter)};
        switch (stage) {
        case Stage::Menu:
            if (!Shows(v, 16, 14, menu)) return {};
            stage = Stage::Name;
            return kald::testing::Typed(U"1");
        case Stage::Name:
            if (!Shows(v, 12, 17, prompt) || (v.Attr(12, 17) & 0xFF) != 0xC3) return {};
            stage = Stage::Receiving;
            return kald::testing::Typed(U"OUT.NC\r");
        case Stage::Receiving:
            // Every byte has been taken by the time the program first waits.
            if (serial.opens() == 0) return {};
            ExpectDrawable(v, glyphs);
            stage = Stage::Back;
            return {kald::testing::Special(SpecialKey::Escape)};
        case Stage::Back:
            if (!Shows(v, 16, 14, menu)) return {};
            stage = Stage::Done;
            return kald::testing::Typed(U"4");
        case Stage::Done:
            return {};
        }
        return {};
    });

    int status;
    {
        kald::Services services(machine);
        auto program = std::make_shared<kald::app::Program>(services);
        status = kald::Runner(machine, services).Run([&] { program->StartUp(); });
    }
    Expect(status == 0, "the normal end through 4");
    Expect(stage == Stage::Done, "back at the menu after the reception");
    Expect(serial.opens() == 1 && !serial.open, "the port opened once and closed again");
    Expect(Folder().Read("OUT.NC") == Recorded(line), "the file holds what was recorded");
    return 0;
}
