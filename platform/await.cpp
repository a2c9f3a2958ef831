#include "platform/await.h"

#include "platform/errors.h"

namespace kald {

void EndIfMachineEnded(const machine::Machine& machine) {
    if (const auto& ending = machine.Ended()) throw ProgramExit{128 + ending->signal};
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
