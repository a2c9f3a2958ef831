#include "services/await.h"

#include <csignal>

#include "services/errors.h"

namespace kald {

void EndIfPc98Ended(const pc98::Pc98& machine) {
    // The terminal gone ends the program as the hang-up that goes with it would.
    if (const auto& ending = machine.Ended())
        throw ProgramExit{128 + (ending->terminalGone ? SIGHUP : ending->signal)};
}

pc98::WaitEnd Await(pc98::Pc98& machine, const pc98::WaitFor& what) {
    pc98::WaitEnd end = machine.Wait(what);
    if (end == pc98::WaitEnd::Ending) EndIfPc98Ended(machine);
    if (end == pc98::WaitEnd::Break) {
        machine.ClearBreakRequest();
        machine.Keys().Clear();
        throw BreakRequest{};
    }
    return end;
}

}  // namespace kald
