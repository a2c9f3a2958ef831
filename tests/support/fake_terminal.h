#pragma once
// A terminal for tests: each time the machine looks for input, the script sees the screen as
// the program has drawn it so far and answers with the events to deliver next.

#include <functional>
#include <string>
#include <vector>

#include "platform/machine/terminal.h"

namespace kald::testing {

class FakeTerminal final : public machine::Terminal {
public:
    using Script = std::function<std::vector<machine::TerminalEvent>(const machine::TextVram&)>;

    void SetScreen(const machine::TextVram* vram) { vram_ = vram; }
    void SetScript(Script script) { script_ = std::move(script); }

    void Start() override {}
    void Stop() override {}
    int InputFd() const override { return -1; }
    void ReadEvents(std::vector<machine::TerminalEvent>& out) override {
        ++reads;
        if (script_ && vram_) {
            auto events = script_(*vram_);
            out.insert(out.end(), events.begin(), events.end());
        }
    }
    std::optional<Clock::TimePoint> InputHeldUntil() const override { return std::nullopt; }
    void Render(const machine::ScreenImage&) override { ++renders; }
    void Invalidate() override {}
    void Bell() override { ++bells; }
    void SetMouseReporting(machine::MouseReporting mode) override { mouse = mode; }

    int reads = 0;
    int renders = 0;
    int bells = 0;
    machine::MouseReporting mouse = machine::MouseReporting::Off;

private:
    const machine::TextVram* vram_ = nullptr;
    Script script_;
};

inline machine::TerminalEvent Char(char32_t ch) {
    machine::TerminalEvent e;
    e.key.ch = ch;
    return e;
}

inline machine::TerminalEvent Special(machine::SpecialKey k) {
    machine::TerminalEvent e;
    e.key.special = k;
    return e;
}

inline machine::TerminalEvent CtrlKey(char letter) {
    machine::TerminalEvent e;
    e.key.ch = static_cast<char32_t>(letter & 0x1F);
    e.key.ctrl = true;
    return e;
}

// The mouse at a cell (row and column counted from 0, as the terminal reports them) with the
// buttons held after the event.
inline machine::TerminalEvent MouseEvent(int row, int col, bool left, bool right = false) {
    machine::TerminalEvent e;
    e.kind = machine::TerminalEvent::Kind::Mouse;
    e.mouse = {row, col, left, right};
    return e;
}

inline std::vector<machine::TerminalEvent> Typed(const std::u32string& text) {
    std::vector<machine::TerminalEvent> out;
    for (char32_t c : text) out.push_back(c == U'\r' ? Special(machine::SpecialKey::Enter) : Char(c));
    return out;
}

}  // namespace kald::testing
