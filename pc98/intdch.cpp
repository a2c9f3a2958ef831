// INT DCh: the function-key definitions. The terminal back-end sets the keys up, so a call
// is accepted and answered with carry clear.

#include "pc98/interrupts.h"

namespace kald::pc98 {

void Interrupts::FunctionKeys(RegistersX& regs) { Succeed(regs); }

}  // namespace kald::pc98
