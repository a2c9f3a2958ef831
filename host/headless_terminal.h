#pragma once
// The terminal of a transfer started from a script: it shows nothing and gives no keys. The
// program runs on it as on the real one (the same screens are written, into a VRAM nobody
// sees); signals still reach the machine, through their own watch.

#include <optional>
#include <vector>

#include "pc98/terminal.h"

namespace kald::host {

class HeadlessTerminal final : public pc98::Terminal {
public:
    HeadlessTerminal();  // throws std::system_error when no pipe can be made
    ~HeadlessTerminal() override;
    HeadlessTerminal(const HeadlessTerminal&) = delete;
    HeadlessTerminal& operator=(const HeadlessTerminal&) = delete;

    void Start() override {}
    void Stop() override {}
    // A descriptor that never becomes readable, so that the one wait sleeps on what else can
    // happen instead of looking again and again.
    int InputFd() const override { return quietRead_; }
    void ReadEvents(std::vector<pc98::TerminalEvent>&) override {}
    std::optional<Clock::TimePoint> InputHeldUntil() const override { return std::nullopt; }
    void Render(const pc98::ScreenImage&) override {}
    void Invalidate() override {}
    void Bell() override {}
    void SetMouseReporting(pc98::MouseReporting) override {}

private:
    int quietRead_ = -1;
    int quietWrite_ = -1;  // held open and never written
};

}  // namespace kald::host
