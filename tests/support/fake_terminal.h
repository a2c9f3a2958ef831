#pragma once
// A terminal for tests: each time the machine looks for input, it gets the events the test has
// queued, and the script sees the screen as the program has drawn it so far and answers with
// the events to deliver next.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pc98/terminal.h"

namespace kald::testing {

class FakeTerminal final : public pc98::Terminal {
public:
    using Script = std::function<std::vector<pc98::TerminalEvent>(const pc98::TextVram&)>;

    void SetScreen(const pc98::TextVram* vram) { vram_ = vram; }
    void SetScript(Script script) { script_ = std::move(script); }

    void Start() override {}
    void Stop() override {}
    int InputFd() const override { return inputFd; }
    void ReadEvents(std::vector<pc98::TerminalEvent>& out) override;
    std::optional<Clock::TimePoint> InputHeldUntil() const override { return std::nullopt; }
    void Render(const pc98::ScreenImage& image) override {
        ++renders;
        pointerShown = image.mouseVisible;
    }
    void Invalidate() override {}
    void Bell() override { ++bells; }
    void SetMouseReporting(pc98::MouseReporting mode) override { mouse = mode; }

    bool Reporting() const { return mouse != pc98::MouseReporting::Off; }

    // Delivered at the next look; then one list of `later` at each look.
    std::vector<pc98::TerminalEvent> pending;
    std::deque<std::vector<pc98::TerminalEvent>> later;
    // Input to sleep on (the test keeps it readable); -1: input is only looked for.
    int inputFd = -1;

    int reads = 0;
    int renders = 0;
    int bells = 0;
    bool pointerShown = false;  // by the last render
    pc98::MouseReporting mouse = pc98::MouseReporting::Off;

private:
    const pc98::TextVram* vram_ = nullptr;
    Script script_;
};

pc98::TerminalEvent Char(char32_t ch);
pc98::TerminalEvent Special(pc98::SpecialKey k);
pc98::TerminalEvent CtrlKey(char letter);
// The mouse at a cell (row and column counted from 0, as the terminal reports them) with the
// buttons held after the event.
pc98::TerminalEvent MouseEvent(int row, int col, bool left, bool right = false);
// The keys that type the text, RETURN for CR.
std::vector<pc98::TerminalEvent> Typed(const std::u32string& text);

}  // namespace kald::testing
