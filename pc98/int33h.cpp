// INT 33h: the mouse driver answers; a function it does not have sets carry.

#include "pc98/interrupts.h"
#include "pc98/mouse_driver.h"

namespace kald::pc98 {

void Interrupts::MouseCall(RegistersX& regs) {
    if (!mouse_.Call(regs)) SetCarry(regs, true);
}

}  // namespace kald::pc98
