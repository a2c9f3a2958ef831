#pragma once
// A program file named on the command line, read whole for the check, and its name as the
// program knows it.

#include <optional>
#include <string>

namespace kald::commands {

struct ProgramFile {
    std::optional<std::string> text;  // none when it could not be read
    int status = 0;                   // then the menu's error number: 53 missing, 75 otherwise
    std::string why;                  // and why, in one line
};

// Only a regular file is read: a FIFO or a device could hold the command for ever.
ProgramFile ReadProgramFile(const std::string& path);

// The DOS name of a host path on the machine of a subcommand, where A: is "/": "A:\" and the
// absolute path's names in Shift-JIS. None when a name has no Shift-JIS form.
std::optional<std::string> DosName(const std::string& hostPath);

}  // namespace kald::commands
