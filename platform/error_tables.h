#pragma once
// What the machine and the host report, as the program's run-time errors: the two tables, one
// for DOS's error codes and one for the host's errno values.

#include <cstdint>

namespace kald {

// What the program was doing when the host refused, which decides the error it sees.
enum class FileAction { OpenInput, OpenOutput, Read, Write };

// The run-time error for a DOS error code met on the way to a file (its name, its drive,
// its directories). The change of a directory has its own rule: 75 when access is denied,
// 76 for anything else.
int ErrorForDos(std::uint16_t dosCode);

// The run-time error for a host errno. ENOTDIR on the way to a file means a directory on the
// way is missing (76); ENOENT on input means the file itself (53).
int FileErrorFor(FileAction action, int errnoValue);

}  // namespace kald
