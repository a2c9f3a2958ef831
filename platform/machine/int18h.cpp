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
        const MouseState& mouse = machine_.Mouse();
        const Clock::TimePoint now = machine_.GetClock().Now();
        WaitFor what;
        if (mouse.left || mouse.right || !pollWaits_) {
            // A dialog following a held button paces itself by the mouse state it reads
            // next. And the first poll that finds the buffer empty is a dialog emptying it:
            // it must answer at once, or it would take the next key typed for one to drop.
            // Both only look for keys typed meanwhile.
        } else {
            what.ready = [&] { return !keys.Empty(); };
            what.activity = true;
            if (now - mouse.released < kDoubleClickSpan) what.until = now + kPassLength;
        }
        machine_.Wait(what);
        key = keys.Pop();
        pollWaits_ = !key;
    } else {
        pollWaits_ = false;
    }
    if (key) {
        regs.ax = key->data;
        SetBH(regs, 1);
    } else {
        SetBH(regs, 0);
    }
}

}  // namespace kald::machine
