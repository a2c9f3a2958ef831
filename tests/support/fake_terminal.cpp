/*
 * Delivers a test's input to the machine and builds the events that make it up. One read takes all
 * of pending, then one list of later, then the script's answer, in that order.
 */
#include "support/fake_terminal.h"

namespace kald::testing {

void FakeTerminal::ReadEvents(std::vector<pc98::TerminalEvent>& out) {
    ++reads;
    out.insert(out.end(), pending.begin(), pending.end());
    pending.clear();
    if (!later.empty()) {
        out.insert(out.end(), later.front().begin(), later.front().end());
        later.pop_front();
    }
    // The script runs last and at each read, even when queued events were delivered, but only once
    // both it and a screen are set.
    if (script_ && vram_) {
        auto events = script_(*vram_);
        out.insert(out.end(), events.begin(), events.end());
    }
}

pc98::TerminalEvent Char(char32_t ch) {
    pc98::TerminalEvent e;
    e.key.ch = ch;
    return e;
}

pc98::TerminalEvent Special(pc98::SpecialKey k) {
    pc98::TerminalEvent e;
    e.key.special = k;
    return e;
}

pc98::TerminalEvent CtrlKey(char letter) {
    pc98::TerminalEvent e;
    // The low five bits give the control code: 'C' and 'c' both become 03h.
    e.key.ch = static_cast<char32_t>(letter & 0x1F);
    e.key.ctrl = true;
    return e;
}

pc98::TerminalEvent MouseEvent(int row, int col, bool left, bool right) {
    pc98::TerminalEvent e;
    e.kind = pc98::TerminalEvent::Kind::Mouse;
    e.mouse = {row, col, left, right};
    return e;
}

std::vector<pc98::TerminalEvent> Typed(const std::u32string& text) {
    std::vector<pc98::TerminalEvent> out;
    for (char32_t c : text) out.push_back(c == U'\r' ? Special(pc98::SpecialKey::Enter) : Char(c));
    return out;
}

}  // namespace kald::testing
