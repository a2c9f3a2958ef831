#pragma once
// The file selection dialog on the scripted machine, opened as sending opens it, over a
// folder tree of the test's own that is drive A:.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "dialog/dlog_mgr.h"
#include "support/dialog_script.h"
#include "support/interrupt_spy.h"
#include "support/services_fixture.h"

namespace kald::testing {

// PREFIX01.NC, PREFIX02.NC, ... up to n.
inline std::vector<std::string> Numbered(const std::string& prefix, int n) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) names.push_back(prefix + (i < 10 ? "0" : "") + std::to_string(i) + ".NC");
    return names;
}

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
    // pointer shown, the dialog, the pointer hidden), and keeps each result; the steps as
    // DialogScript gives them.
    int Select(const std::string& root, std::vector<Step> steps, int opens = 1,
               const std::function<void(pc98::Drives&)>& configure = {}) {
        results.clear();
        currentDirs.clear();
        script = std::make_unique<DialogScript>(std::move(steps));
        return RunServices(
            script->Script(),
            [this, opens](Services& s) -> Body {
                InterruptHandler* machine = s.interrupts.Handler();
                auto spy = std::make_shared<InterruptSpy>(s.interrupts, [this, &s, machine](int n, RegistersX& r) {
                    if (!intercept || !intercept(s, n, r)) machine->Interrupt(n, r);
                });
                script->Watch(spy.get());
                auto mouse = std::make_shared<mouse::Mouse>(s.console, s.errors, s.interrupts);
                auto dlog = std::make_shared<dialog::DlogMgr>(s.console, s.memory, s.files, s.errors, *mouse,
                                                              s.interrupts, s.reasons);
                return [this, &s, opens, spy, mouse, dlog] {
                    for (int i = 0; i < opens; ++i) {
                        dlog->DlogInit();
                        mouse->MouseShow();
                        results.push_back(dlog->DlogFileSelect("*.*", SJ("転送するファイルを選んで下さい")));
                        mouse->MouseHide();
                        std::vector<std::string> dirs;
                        for (int d = 0; d < 4; ++d) dirs.push_back(running->GetDrives().CurrentDir(d));
                        currentDirs.push_back(dirs);
                    }
                    script->Watch(nullptr);
                    notices = s.reasons.Notices();
                };
            },
            [&](pc98::Drives& d) {
                EXPECT_TRUE(d.Map('A', root, nullptr));
                if (configure) configure(d);
            });
    }

    std::size_t unfinished() const { return script->Unfinished(); }
    std::string Stuck() const { return script->Stuck(); }
    int StateReads() const { return script->StateReads(); }

    // Answers an interrupt in the machine's place when it gives true.
    std::function<bool(Services&, int, RegistersX&)> intercept;
    std::vector<std::string> results;
    std::vector<std::string> notices;  // what the run had to tell at its end
    std::vector<std::vector<std::string>> currentDirs;  // drives A: to D: after each opening
    std::unique_ptr<DialogScript> script;
};

}  // namespace kald::testing
