#include "platform/interrupt.h"

namespace kald {

namespace {
InterruptHandler* handler = nullptr;
}  // namespace

void SetInterruptHandler(InterruptHandler* h) { handler = h; }

InterruptHandler* CurrentInterruptHandler() { return handler; }

void InterruptCall(int number, const RegistersX& in, RegistersX& out) {
    // A copy, so that a record given as both in and out is read whole before it is written.
    RegistersX regs = in;
    if (handler) handler->Interrupt(number, regs);
    out = regs;
}

void InterruptCall(int number, const Registers& in, Registers& out) {
    RegistersX regs;
    static_cast<Registers&>(regs) = in;
    if (handler) handler->Interrupt(number, regs);
    out = regs;
}

}  // namespace kald
