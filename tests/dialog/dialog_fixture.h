#pragma once
// The file selection dialog on the scripted machine, opened as sending opens it, over a
// folder tree of the test's own that is drive A:.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "dialog/dlog_mgr.h"
#include "support/interrupt_spy.h"
#include "support/services_fixture.h"

namespace kald::testing {

class DialogTest : public ServicesTest {
public:
    struct Tree {
        std::vector<std::string> dirs;
        std::vector<std::string> files;
    };

protected:

    // Makes the tree in a folder of its own, which drive A: stands for (its current directory
    // at its root).
    std::string MakeTree(const std::string& name, const Tree& tree) {
        const std::string root = Folder() / name;
        std::filesystem::create_directories(root);
        for (const auto& d : tree.dirs) std::filesystem::create_directories(root + "/" + d);
        for (const auto& f : tree.files) WriteFile(name + "/" + f, "x");
        return root;
    }

    // Opens the dialog `opens` times in a row, each time as sending does (DlogInit, the
    // pointer shown, the dialog, the pointer hidden), and keeps each result. A step of the
    // script acts only while the dialog reads the mouse, and one with a key only when the
    // key poll just before found none: the key is then the next one the dialog takes, never
    // one it drops as typed ahead while it handled the one before.
    int Select(const std::string& root, std::vector<Step> steps, int opens = 1,
               const std::function<void(machine::Drives&)>& configure = {}) {
        results.clear();
        stuck = machine::TextVram();
        currentDirs.clear();
        auto state = std::make_shared<std::pair<std::vector<Step>, std::size_t>>(std::move(steps), 0);
        auto waited = std::make_shared<int>(0);
        FakeTerminal::Script script = [this, state, waited](const machine::TextVram& v) -> std::vector<host::TerminalEvent> {
            auto& [list, next] = *state;
            if (!InRead()) return {};
            if (next < list.size() && (Idle() || OnlyMouse(list[next].keys)) && list[next].when(v)) {
                *waited = 0;
                return list[next++].keys;
            }
            // A step that never comes true must not hold the test: the button goes up and
            // ESC closes the dialog, and the steps left tell what was not reached.
            if (++*waited > kPatience) {
                if (*waited == kPatience + 1) stuck = v;
                return {MouseEvent(24, 79, false), Special(host::SpecialKey::Escape)};
            }
            return {};
        };
        unfinished = [state] { return state->first.size() - state->second; };
        return RunServices(
            std::move(script),
            [this, opens](Services& s) -> Body {
                auto spyHere = std::make_shared<InterruptSpy>();
                spy = spyHere.get();
                auto mouse = std::make_shared<mouse::Mouse>(s.console, s.errors);
                auto dlog = std::make_shared<dialog::DlogMgr>(s.console, s.memory, s.files, s.errors, *mouse);
                return [this, &s, opens, spyHere, mouse, dlog] {
                    for (int i = 0; i < opens; ++i) {
                        dlog->DlogInit();
                        mouse->MouseShow();
                        results.push_back(dlog->DlogFileSelect("*.*", SJ("転送するファイルを選んで下さい")));
                        mouse->MouseHide();
                        std::vector<std::string> dirs;
                        for (int d = 0; d < 4; ++d) dirs.push_back(s.drives.CurrentDir(d));
                        currentDirs.push_back(dirs);
                    }
                    spy = nullptr;
                };
            },
            [&](machine::Drives& d) {
                EXPECT_TRUE(d.Map('A', root, nullptr));
                if (configure) configure(d);
            });
    }

    static constexpr int kPatience = 5000;  // mouse reads without the next step coming true

    bool InRead() const { return spy && spy->InCall(0x33, 0x0003); }
    bool Idle() const {
        if (!spy || spy->calls.empty()) return false;
        const auto& last = spy->calls.back();
        return last.number == 0x18 && !(BH(last.out) & 1);
    }
    static bool OnlyMouse(const std::vector<host::TerminalEvent>& events) {
        for (const auto& e : events)
            if (e.kind != host::TerminalEvent::Kind::Mouse) return false;
        return true;
    }
    int StateReads() const { return spy ? spy->Started(0x33, 0x0003) : 0; }

    // The selection line: the text padded to 60 columns.
    static std::function<bool(const machine::TextVram&)> Selection(const std::string& text) {
        std::string line = text;
        line.resize(60, ' ');
        return Shows(9, 7, line);
    }
    static bool Highlighted(const machine::TextVram& v, int row, int col) { return (v.Attr(row, col) & 0xFF) == 0xE1; }

    // What the screen showed when the next step did not come true, for the failure message.
    std::string Stuck() const {
        std::string rows;
        for (int r = 1; r <= 24; ++r) rows += RowBytes(stuck, r) + "\n";
        return rows;
    }

    std::vector<std::string> results;
    machine::TextVram stuck;
    std::vector<std::vector<std::string>> currentDirs;  // drives A: to D: after each opening
    std::function<std::size_t()> unfinished;            // steps the script did not reach
    InterruptSpy* spy = nullptr;
};

}  // namespace kald::testing
