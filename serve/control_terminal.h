#pragma once
// A station's terminal when it runs under the server.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "pc98/terminal.h"
#include "serve/control.h"

namespace kald::serve {

// The station's terminal: it shows nothing, and its input is the server's channel. Each
// command is handed to the station as it comes, in the one wait or at a step's look, so that a
// queued send can end the wait for a punch that has not begun and a send under way hears a
// pause or a cancel between two bytes. A server gone closes the terminal: the machine ends
// the orderly way, as on a hang-up.
class ControlTerminal final : public pc98::Terminal {
public:
    using Hear = std::function<void(const Command&, std::vector<pc98::TerminalEvent>&)>;
    ControlTerminal(StationChannel& channel, Hear hear) : channel_(channel), hear_(std::move(hear)) {}

    void Start() override {}
    void Stop() override {}
    int InputFd() const override { return channel_.Fd(); }
    void ReadEvents(std::vector<pc98::TerminalEvent>& out) override {
        while (auto command = channel_.Take()) hear_(*command, out);
        if (channel_.Gone()) out.push_back({.kind = pc98::TerminalEvent::Kind::Closed});
    }
    std::optional<Clock::TimePoint> InputHeldUntil() const override { return std::nullopt; }
    void Render(const pc98::ScreenImage&) override {}
    void Invalidate() override {}
    void Bell() override {}
    void SetMouseReporting(pc98::MouseReporting) override {}

private:
    StationChannel& channel_;
    Hear hear_;
};

}  // namespace kald::serve
