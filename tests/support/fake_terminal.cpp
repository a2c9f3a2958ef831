/*
 * Supplies the machine with scripted input and builds the events that tests queue. Each read
 * delivers everything in pending, then one list from later, then whatever the script answers to
 * the current screen.
 */
#include "support/fake_terminal.h"

namespace kald::testing {

void FakeTerminal::ReadEvents(std::vector<machine::TerminalEvent>& out) {
    ++reads;
    out.insert(out.end(), pending.begin(), pending.end());
    pending.clear();
    if (!later.empty()) {
        out.insert(out.end(), later.front().begin(), later.front().end());
        later.pop_front();
    }
    // The script is asked at every read, even when queued events were delivered, but only once a
    // screen has been set.
    if (script_ && vram_) {
        auto events = script_(*vram_);
        out.insert(out.end(), events.begin(), events.end());
    }
}

machine::TerminalEvent Char(char32_t ch) {
    machine::TerminalEvent e;
    e.key.ch = ch;
    return e;
}

machine::TerminalEvent Special(machine::SpecialKey k) {
    machine::TerminalEvent e;
    e.key.special = k;
    return e;
}

machine::TerminalEvent CtrlKey(char letter) {
    machine::TerminalEvent e;
    // Keeping the low five bits gives the control code: 'C' is 0x43 and becomes 0x03.
    e.key.ch = static_cast<char32_t>(letter & 0x1F);
    e.key.ctrl = true;
    return e;
}

machine::TerminalEvent MouseEvent(int row, int col, bool left, bool right) {
    machine::TerminalEvent e;
    e.kind = machine::TerminalEvent::Kind::Mouse;
    e.mouse = {row, col, left, right};
    return e;
}

std::vector<machine::TerminalEvent> Typed(const std::u32string& text) {
    std::vector<machine::TerminalEvent> out;
    for (char32_t c : text) out.push_back(c == U'\r' ? Special(machine::SpecialKey::Enter) : Char(c));
    return out;
}

}  // namespace kald::testing
