// INT 33h: the mouse driver answers; a function it does not have sets carry.

#include "platform/machine/interrupts.h"
#include "platform/machine/mouse_driver.h"

namespace kald::machine {

void Interrupts::MouseCall(RegistersX& regs) {
    if (!mouse_.Call(regs)) SetCarry(regs, true);
}

}  // namespace kald::machine
