#include "platform/await.h"

#include <csignal>

#include "platform/errors.h"

namespace kald {

void EndIfMachineEnded(const machine::Machine& machine) {
    // The terminal gone ends the program as the hang-up that goes with it would.
    if (const auto& ending = machine.Ended())
        throw ProgramExit{128 + (ending->terminalGone ? SIGHUP : ending->signal)};
}

machine::WaitEnd Await(machine::Machine& machine, const machine::WaitFor& what) {
    machine::WaitEnd end = machine.Wait(what);
    if (end == machine::WaitEnd::Ending) EndIfMachineEnded(machine);
    if (end == machine::WaitEnd::Break) {
        machine.ClearBreakRequest();
        machine.Keys().Clear();
        throw BreakRequest{};
    }
    return end;
}

}  // namespace kald
