// INT DCh: the function-key definitions. The terminal back-end sets the keys up, so a call
// is accepted and answered with carry clear.

#include "platform/machine/interrupts.h"

namespace kald::machine {

void Interrupts::FunctionKeys(RegistersX& regs) { Succeed(regs); }

}  // namespace kald::machine
