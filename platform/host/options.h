#pragma once
// The command line of the machine KALD runs on (the program itself takes none).

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kald::host {

struct MachineOptions {
    std::string com1 = "/dev/ttyS0";
    std::vector<std::pair<char, std::string>> drives;  // --drive L=DIR, in order
    bool demo = false;
    bool noMouse = false;  // the terminal's mouse is never used
    bool listPorts = false;
    bool help = false;
    bool version = false;
};

struct OptionsResult {
    std::optional<MachineOptions> options;
    std::string error;  // one line, when options is empty
};

OptionsResult ParseMachineOptions(const std::vector<std::string>& args);

// The text of --help.
std::string UsageText();

}  // namespace kald::host
