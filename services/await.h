#pragma once
// The machine's wait as the services use it. When the machine can go on no more (a signal
// that ends the program, the terminal gone), the program ends: ProgramExit with 128 + the
// signal, so that what it recorded is kept and the terminal given back on the way out. The
// STOP key's break, in a wait that heeds it, empties the keyboard and becomes BreakRequest.
//
// For the services only: the program never waits but through them.

#include "pc98/pc98.h"

namespace kald {

pc98::WaitEnd Await(pc98::Pc98& machine, const pc98::WaitFor& what);

// Ends the program when the machine has ended; for steps that do not wait.
void EndIfPc98Ended(const pc98::Pc98& machine);

}  // namespace kald
