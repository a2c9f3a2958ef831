// INT 18h: the keyboard BIOS.

#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"

namespace kald::machine {

void Interrupts::Keyboard(RegistersX& regs) {
    if (AH(regs) != 0x05) {
        SetCarry(regs, true);
        return;
    }
    KeyBuffer& keys = machine_.Keys();
    auto key = keys.Pop();
    if (!key) {
        // A key just typed is seen by this very poll.
        machine_.LookNow();
        key = keys.Pop();
    }
    const MouseState& mouse = machine_.Mouse();
    if (!key && pollWaits_ && !mouse.left && !mouse.right) {
        // A loop polling an empty buffer: its pass sleeps. The poll still answers that it
        // found none: a key that ends the sleep is the next poll's, for a loop that empties
        // the buffer would throw it away. A dialog following a held button paces itself by
        // the mouse state it reads next, and the first poll that finds the buffer empty may
        // be such a loop emptying it; neither sleeps.
        WaitFor what;
        what.activity = true;
        const Clock::TimePoint now = machine_.GetClock().Now();
        if (now - mouse.released < kDoubleClickSpan) what.until = now + kPollPass;
        machine_.Wait(what);
    }
    pollWaits_ = !key;
    if (key) {
        regs.ax = key->data;
        SetBH(regs, 1);
    } else {
        SetBH(regs, 0);
    }
}

}  // namespace kald::machine
