#pragma once
// The one door from the program's mouse and utility modules to the machine: a software
// interrupt raised with the processor registers loaded from a record, and the registers as
// the interrupt left them written back. The keyboard BIOS, DOS and the mouse driver all
// answer here; the machine installs the handler that stands in for them.

#include "base/registers.h"

namespace kald {

// Whoever answers the interrupts: it reads the registers and leaves its results in them.
class InterruptHandler {
public:
    virtual ~InterruptHandler() = default;
    virtual void Interrupt(int number, RegistersX& regs) = 0;
};

// The handler every InterruptCall reaches; null takes it away again. It is not owned.
void SetInterruptHandler(InterruptHandler* handler);
InterruptHandler* CurrentInterruptHandler();

// Raises interrupt `number`. in and out may be the same record. Without a handler nothing
// answers, as a vector pointing at a bare return: out gets the registers exactly as given.
// Whatever the handler throws (the end of the program, a jump to a named point) passes
// through, and out is then left as it was.
void InterruptCall(int number, const Registers& in, Registers& out);
void InterruptCall(int number, const RegistersX& in, RegistersX& out);

}  // namespace kald
