#include "services/interrupt.h"

namespace kald {

void InterruptDoor::Call(int number, const RegistersX& in, RegistersX& out) const {
    // A copy, so that a record given as both in and out is read whole before it is written.
    RegistersX regs = in;
    if (handler_) handler_->Interrupt(number, regs);
    out = regs;
}

void InterruptDoor::Call(int number, const Registers& in, Registers& out) const {
    RegistersX regs;
    static_cast<Registers&>(regs) = in;
    if (handler_) handler_->Interrupt(number, regs);
    out = regs;
}

}  // namespace kald
