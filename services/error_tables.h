#pragma once
// What the machine and the host report, as the program's run-time errors: one table, from
// DOS's error codes.

#include <cstdint>

namespace kald {

// The run-time error for a DOS error code met on a file or on the way to it (its name, its
// drive, its directories), and for what DOS has no code of its own for (the disk full). The
// change of a directory has its own rule: 75 when access is denied, 76 for anything else.
int ErrorForDos(std::uint16_t dosCode);

}  // namespace kald
