#pragma once
// A terminal for tests: each time the machine looks for input, it gets the events the test has
// queued, and the script sees the screen as the program has drawn it so far and answers with
// the events to deliver next.

#include <deque>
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
    int InputFd() const override { return inputFd; }
    void ReadEvents(std::vector<machine::TerminalEvent>& out) override;
    std::optional<Clock::TimePoint> InputHeldUntil() const override { return std::nullopt; }
    void Render(const machine::ScreenImage& image) override {
        ++renders;
        pointerShown = image.mouseVisible;
    }
    void Invalidate() override {}
    void Bell() override { ++bells; }
    void SetMouseReporting(machine::MouseReporting mode) override { mouse = mode; }

    bool Reporting() const { return mouse != machine::MouseReporting::Off; }

    // Delivered at the next look; then one list of `later` at each look.
    std::vector<machine::TerminalEvent> pending;
    std::deque<std::vector<machine::TerminalEvent>> later;
    // Input to sleep on (the test keeps it readable); -1: input is only looked for.
    int inputFd = -1;

    int reads = 0;
    int renders = 0;
    int bells = 0;
    bool pointerShown = false;  // by the last render
    machine::MouseReporting mouse = machine::MouseReporting::Off;

private:
    const machine::TextVram* vram_ = nullptr;
    Script script_;
};

machine::TerminalEvent Char(char32_t ch);
machine::TerminalEvent Special(machine::SpecialKey k);
machine::TerminalEvent CtrlKey(char letter);
// The mouse at a cell (row and column counted from 0, as the terminal reports them) with the
// buttons held after the event.
machine::TerminalEvent MouseEvent(int row, int col, bool left, bool right = false);
// The keys that type the text, RETURN for CR.
std::vector<machine::TerminalEvent> Typed(const std::u32string& text);

}  // namespace kald::testing
