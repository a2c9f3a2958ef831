// INT 18h: the keyboard BIOS.

#include "pc98/interrupts.h"
#include "pc98/pc98.h"

namespace kald::pc98 {

void Interrupts::Keyboard(RegistersX& regs) {
    if (AH(regs) != 0x05) {
        SetCarry(regs, true);
        return;
    }
    KeyBuffer& keys = pc98_.Keys();
    auto key = keys.Pop();
    if (!key) {
        // A key just typed is seen by this very poll.
        pc98_.LookNow();
        key = keys.Pop();
    }
    const MouseState& mouse = pc98_.Mouse();
    if (!key && pollWaits_ && !mouse.left && !mouse.right) {
        // A loop polling an empty buffer: its pass sleeps. The poll still answers that it
        // found none: a key that ends the sleep is the next poll's, for a loop that empties
        // the buffer would throw it away. A dialog following a held button paces itself by
        // the mouse state it reads next, and the first poll that finds the buffer empty may
        // be such a loop emptying it; neither sleeps.
        WaitFor what;
        what.activity = true;
        const Clock::TimePoint now = pc98_.GetClock().Now();
        if (now - mouse.released < kDoubleClickSpan) what.until = now + kPollPass;
        pc98_.Wait(what);
    }
    pollWaits_ = !key;
    if (key) {
        regs.ax = key->data;
        SetBH(regs, 1);
    } else {
        SetBH(regs, 0);
    }
}

}  // namespace kald::pc98
