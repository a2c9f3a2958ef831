#pragma once
// A terminal for tests: each time the machine's pump looks for input, the script sees the
// screen as the program has drawn it so far and answers with the keys to press next.

#include <functional>
#include <vector>

#include "platform/host/terminal.h"

namespace kald::testing {

class FakeTerminal : public host::Terminal {
public:
    using Script = std::function<std::vector<host::TerminalEvent>(const machine::TextVram&)>;

    void SetScreen(const machine::TextVram* vram) { vram_ = vram; }
    void SetScript(Script script) { script_ = std::move(script); }

    void Start() override {}
    void Stop() override {}
    int InputFd() const override { return -1; }
    void ReadEvents(std::vector<host::TerminalEvent>& out) override {
        ++reads;
        if (script_ && vram_) {
            auto events = script_(*vram_);
            out.insert(out.end(), events.begin(), events.end());
        }
    }
    int TimeoutMs() const override { return -1; }
    void Render(const host::ScreenImage&) override { ++renders; }
    void Invalidate() override {}
    void Bell() override { ++bells; }
    void SetMouseReporting(bool) override {}

    int reads = 0;
    int renders = 0;
    int bells = 0;

private:
    const machine::TextVram* vram_ = nullptr;
    Script script_;
};

inline host::TerminalEvent Char(char32_t ch) {
    host::TerminalEvent e;
    e.key.ch = ch;
    return e;
}

inline host::TerminalEvent Special(host::SpecialKey k) {
    host::TerminalEvent e;
    e.key.special = k;
    return e;
}

inline host::TerminalEvent CtrlKey(char letter) {
    host::TerminalEvent e;
    e.key.ch = static_cast<char32_t>(letter & 0x1F);
    e.key.ctrl = true;
    return e;
}

// The mouse at a cell (row and column counted from 0, as the terminal reports them) with the
// buttons held after the event.
inline host::TerminalEvent MouseEvent(int row, int col, bool left, bool right = false) {
    host::TerminalEvent e;
    e.kind = host::TerminalEvent::Kind::Mouse;
    e.mouse = {row, col, left, right};
    return e;
}

inline std::vector<host::TerminalEvent> Typed(const std::u32string& text) {
    std::vector<host::TerminalEvent> out;
    for (char32_t c : text) out.push_back(c == U'\r' ? Special(host::SpecialKey::Enter) : Char(c));
    return out;
}

}  // namespace kald::testing
