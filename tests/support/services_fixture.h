#pragma once
// The services on a machine without a real terminal or port: a scripted terminal plays the
// operator, a fake port plays the NC, time is the test's own (it passes only while the
// machine waits), and the files are real, in a folder of their own that is the current
// directory while the test runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "pc98/pc98.h"
#include "services/runner.h"
#include "services/services.h"
#include "support/scripted_host.h"
#include "support/temp_dir.h"
#include "support/vram_text.h"

namespace kald::testing {

class ServicesTest : public ::testing::Test, protected ScriptedHost {
protected:

    // Runs a body as the program runs, on a fresh machine: the script sees the screen at
    // every look for keys; an error ends with its report. Returns the exit status. make
    // builds the body over the services; what the body holds (the program's own objects,
    // whose handlers the error mechanism calls) lives until the run has ended. configure
    // runs first, before the services exist (drives to map, for instance). port, when given,
    // plays COM1 in place of serial.
    using Body = std::function<void()>;
    int RunServices(FakeTerminal::Script script, const std::function<Body(Services&)>& make,
                    const std::function<void(pc98::Drives&)>& configure = {}, pc98::SerialHost* port = nullptr) {
        terminal.SetScript(std::move(script));
        pc98::HostParts parts = Parts();
        if (port) parts.serial = port;
        pc98::Pc98 m(clock, parts);
        running = &m;
        terminal.SetScreen(&m.Vram());
        if (configure) configure(m.GetDrives());
        Services services(m);
        Body body = make(services);
        int status = Runner(m, services).Run(body);
        screen = m.Vram();
        running = nullptr;
        return status;
    }

    void WriteFile(const std::string& name, const std::string& bytes) { tmp_.File(name, bytes); }
    std::string ReadFile(const std::string& name) { return tmp_.Read(name); }
    bool Exists(const std::string& name) { return std::filesystem::exists(tmp_ / name); }
    const TempDir& Folder() const { return tmp_; }

    pc98::TextVram screen;              // as the run left it
    pc98::Pc98* running = nullptr;   // the machine of the run under way

private:
    TempDir tmp_{"kald-services"};
    InDirectory cwd_{tmp_.path()};
};

// A script that answers each screen in turn: a step waits until its condition holds on the
// screen, then presses its keys once.
struct Step {
    std::function<bool(const pc98::TextVram&)> when;
    std::vector<pc98::TerminalEvent> keys;
};

inline FakeTerminal::Script Steps(std::vector<Step> steps) {
    auto state = std::make_shared<std::pair<std::vector<Step>, std::size_t>>(std::move(steps), 0);
    return [state](const pc98::TextVram& v) -> std::vector<pc98::TerminalEvent> {
        auto& [list, next] = *state;
        if (next < list.size() && list[next].when(v)) return list[next++].keys;
        return {};
    };
}

using Condition = std::function<bool(const pc98::TextVram&)>;

// Both conditions hold.
inline Condition Both(Condition a, Condition b) {
    return [=](const pc98::TextVram& v) { return a(v) && b(v); };
}

inline std::function<bool(const pc98::TextVram&)> Shows(int row, int col, std::string sjis) {
    return [=](const pc98::TextVram& v) { return ShowsAt(v, row, col, sjis); };
}

}  // namespace kald::testing
