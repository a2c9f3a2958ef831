#pragma once
// Machine profiles: kald.toml in the directory KALD starts in, one table per machine tool
// under [machine.NAME], giving the port and the line that machine's control is set to.

#include <filesystem>
#include <optional>
#include <string>

#include "base/line.h"

namespace kald::host {

inline constexpr const char* kProfileFile = "kald.toml";

struct MachineProfile {
    std::string name;
    std::string port;  // empty: the file gives none
    LineProfile line;
};

struct ProfileResult {
    std::optional<MachineProfile> profile;
    // When profile is empty: one line for the operator naming the file, the line and the
    // key, as "kald.toml:7: machine.lathe-2.speed: ...".
    std::string error;
};

// The profile of the machine called name in the file. The whole file is checked: a key it
// does not know, a value of the wrong type or out of its range refuses it.
ProfileResult LoadMachineProfile(const std::filesystem::path& file, const std::string& name);
// The same from the file's text; file is how messages call it.
ProfileResult ParseMachineProfile(const std::string& text, const std::string& file, const std::string& name);

}  // namespace kald::host
