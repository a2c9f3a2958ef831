/*
 * Notes key presses that match a defined trap and runs their handlers later, between steps. Hook
 * marks a trap pending, DispatchPending picks the pending traps that are on, and Fire runs each
 * handler with its trap stopped.
 */
#include "services/traps.h"

namespace kald {

void KeyTraps::Check(int trap, const Site& site) const {
    // Guards the unchecked array index: trap 15 is slot 0 and trap 25 is slot 10.
    if (trap < kFirst || trap > kLast) errors_.RaiseError(err::IllegalFunctionCall, site);
}

void KeyTraps::KeyTrapDefine(int trap, std::string_view key, const Site& site) {
    boundary_.Step([&] {
        Check(trap, site);
        if (key.size() != 2) errors_.RaiseError(err::IllegalFunctionCall, site);
        Trap& t = traps_[Slot(trap)];
        t.shift = static_cast<std::uint8_t>(key[0]);
        t.scan = static_cast<std::uint8_t>(key[1]);
        t.defined = true;
    });
}

void KeyTraps::KeyTrapSetHandler(int trap, Handler handler, const Site& site) {
    boundary_.Step([&] {
        Check(trap, site);
        traps_[Slot(trap)].handler = std::move(handler);
    });
}

void KeyTraps::KeyTrapOn(int trap, const Site& site) {
    boundary_.Step([&] {
        Check(trap, site);
        traps_[Slot(trap)].state = TrapState::TrapOn;
    });
}

void KeyTraps::KeyTrapOff(int trap, const Site& site) {
    boundary_.Step([&] {
        Check(trap, site);
        Trap& t = traps_[Slot(trap)];
        t.state = TrapState::TrapOff;
        // Off forgets a waiting press, whereas KeyTrapStop keeps it for a later KeyTrapOn.
        t.pending = false;
    });
}

void KeyTraps::KeyTrapStop(int trap, const Site& site) {
    boundary_.Step([&] {
        Check(trap, site);
        traps_[Slot(trap)].state = TrapState::TrapStop;
    });
}

bool KeyTraps::Hook(std::uint8_t shift, std::uint8_t scan) {
    for (Trap& t : traps_) {
        // A stopped trap still takes its key. Presses before the handler runs merge into one, as
        // pending is a flag.
        if (t.state == TrapState::TrapOff || !t.defined) continue;
        if (t.shift == shift && t.scan == scan) {
            t.pending = true;
            anyPending_ = true;
            return true;
        }
    }
    return false;
}

void KeyTraps::Fire(Trap& t) {
    // Cleared before the handler runs, so a press during it counts as new; the stopped state keeps
    // the handler's own steps from re-entering it.
    t.pending = false;
    t.state = TrapState::TrapStop;
    try {
        if (t.handler) t.handler();
    } catch (...) {
        // Leaving for a named point still ends the handler: its trap comes back on unless
        // the handler switched it off.
        if (t.state == TrapState::TrapStop) t.state = TrapState::TrapOn;
        throw;
    }
    if (t.state == TrapState::TrapStop) t.state = TrapState::TrapOn;
}

void KeyTraps::DispatchPending() {
    // Pending marks stay set here, so the presses wait for a later step.
    if (errors_.HandlerRunning()) return;
    // A handler's own press while it ran fires again here, at the step after it returned.
    for (bool fired = true; fired;) {
        fired = false;
        for (Trap& t : traps_) {
            if (t.state == TrapState::TrapOn && t.pending) {
                Fire(t);
                fired = true;
                // The scan restarts at trap 15 after each handler, since it may have changed any
                // trap: with 16 and 20 pending, 16 runs first, and a 15 it leaves pending goes
                // before 20.
                break;
            }
        }
    }
    anyPending_ = false;
    // Stopped traps may still be pending, so the flag is worked out anew.
    for (const Trap& t : traps_) anyPending_ = anyPending_ || t.pending;
}

}  // namespace kald
