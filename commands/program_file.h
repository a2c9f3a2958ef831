#pragma once
// A program file named on the command line, checked as it is read, and its name as the
// program knows it.

#include <optional>
#include <string>

#include "program/check.h"

namespace kald::commands {

struct CheckedFile {
    std::optional<app::CheckReport> report;  // none when it could not be read
    int status = 0;  // then the run-time error of the menu for it: 53 missing, 75 not a file, 57 ...
    std::string why;  // and why, in one line
};

// Only a regular file is read: a FIFO or a device could hold the command for ever. It is read
// in pieces, so that a program of any size is checked in little memory.
CheckedFile CheckProgramFile(const std::string& path, std::size_t maxBlock = app::kDefaultMaxBlock);

// The DOS name of a host path on the machine of a subcommand, where A: is "/": "A:\" and the
// absolute path's names in Shift-JIS. None when a name has no Shift-JIS form.
std::optional<std::string> DosName(const std::string& hostPath);

}  // namespace kald::commands
