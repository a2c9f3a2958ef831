#pragma once
// A script for a program that polls the keyboard BIOS and the mouse in a loop, as the
// dialogs do, and drops the keys typed ahead while it handles one. Like Steps, each step
// waits for its condition; but inside an interrupt a step acts only while the mouse is read,
// and one that types a key only when the key poll just before found none. Its key is then
// the next one the loop takes. Outside interrupts (the menu, a send) steps act at once.
//
// A step that never comes true does not hold the test: after a while the mouse button goes
// up and ESC (out of a dialog) and "4" (out of the menu) are typed, and Unfinished() and
// Stuck() tell what was not reached.

#include <memory>
#include <string>
#include <vector>

#include "support/fake_terminal.h"
#include "support/interrupt_spy.h"
#include "support/services_fixture.h"
#include "support/vram_text.h"

namespace kald::testing {

// The file selection dialog shows this on its selection line, padded to 60 columns.
inline Condition Selection(const std::string& text) { return Shows(9, 7, Padded(text, 60)); }

class DialogScript {
public:
    static constexpr int kPatience = 5000;  // looks at the screen without the next step coming true

    explicit DialogScript(std::vector<Step> steps) : state_(std::make_shared<State>()) {
        state_->steps = std::move(steps);
    }

    // The spy that sees the program's interrupts; install it once the services exist.
    void Watch(const InterruptSpy* spy) { state_->spy = spy; }

    FakeTerminal::Script Script() const {
        auto state = state_;
        return [state](const pc98::TextVram& v) -> std::vector<pc98::TerminalEvent> {
            State& s = *state;
            if (s.next >= s.steps.size() || !s.Ready(s.steps[s.next])) return {};
            if (s.steps[s.next].when(v)) {
                s.waited = 0;
                return s.steps[s.next++].keys;
            }
            if (++s.waited > kPatience) {
                if (s.waited == kPatience + 1) s.stuck = v;
                return {MouseEvent(24, 79, false), s.waited % 2 ? Special(pc98::SpecialKey::Escape) : Char(U'4')};
            }
            return {};
        };
    }

    std::size_t Unfinished() const { return state_->steps.size() - state_->next; }
    std::string Stuck() const {
        std::string rows;
        for (int r = 1; r <= 24; ++r) rows += RowBytes(state_->stuck, r) + "\n";
        return rows;
    }
    // How often the mouse has been read so far.
    int StateReads() const { return state_->spy ? state_->spy->Started(0x33, 0x0003) : 0; }

private:
    struct State {
        std::vector<Step> steps;
        std::size_t next = 0;
        int waited = 0;
        pc98::TextVram stuck;
        const InterruptSpy* spy = nullptr;

        bool Ready(const Step& step) const {
            if (!spy || !spy->InAnyCall()) return true;
            if (!spy->InCall(0x33, 0x0003)) return false;
            if (OnlyMouse(step.keys)) return true;
            if (spy->calls.empty()) return false;
            const auto& last = spy->calls.back();
            return last.number == 0x18 && !(BH(last.out) & 1);
        }
        static bool OnlyMouse(const std::vector<pc98::TerminalEvent>& events) {
            for (const auto& e : events)
                if (e.kind != pc98::TerminalEvent::Kind::Mouse) return false;
            return true;
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace kald::testing
