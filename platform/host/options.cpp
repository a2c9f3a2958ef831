#include "platform/host/options.h"

#include <cctype>

namespace kald::host {

namespace {

// "--name=value" or "--name value".
bool TakeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& value,
               std::string& error) {
    const std::string& arg = args[i];
    if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
        value = args[++i];
    } else {
        error = name + " needs a value";
        return false;
    }
    if (value.empty()) {
        error = name + " needs a value";
        return false;
    }
    return true;
}

bool Is(const std::string& arg, const std::string& name) {
    return arg == name || (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0);
}

}  // namespace

OptionsResult ParseMachineOptions(const std::vector<std::string>& args) {
    MachineOptions o;
    std::string error;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--demo") {
            o.demo = true;
        } else if (arg == "--no-mouse") {
            o.noMouse = true;
        } else if (arg == "--list-ports") {
            o.listPorts = true;
        } else if (Is(arg, "--com1")) {
            if (!TakeValue(args, i, "--com1", value, error)) return {std::nullopt, error};
            o.com1 = value;
        } else if (Is(arg, "--drive")) {
            if (!TakeValue(args, i, "--drive", value, error)) return {std::nullopt, error};
            if (value.size() < 3 || value[1] != '=' || !std::isalpha(static_cast<unsigned char>(value[0])))
                return {std::nullopt, "--drive takes LETTER=DIRECTORY, as in --drive B=/srv/nc: not '" + value + "'"};
            o.drives.emplace_back(static_cast<char>(std::toupper(static_cast<unsigned char>(value[0]))),
                                  value.substr(2));
        } else {
            return {std::nullopt, "unknown option '" + arg + "' (try --help)"};
        }
    }
    return {o, {}};
}

std::string UsageText() {
    return "Usage: kald [--com1 DEVICE] [--drive L=DIR]... [--demo] [--no-mouse]\n"
           "            [--list-ports] [--help] [--version]\n"
           "\n"
           "Moves NC part programs between this computer and an NC machine tool over a\n"
           "serial line.\n"
           "\n"
           "  --com1 DEVICE   the serial device of COM1 (default /dev/ttyS0), for example\n"
           "                  /dev/ttyUSB0 or a /dev/serial/by-id/... name\n"
           "  --drive L=DIR   makes drive L: the directory DIR (repeatable); without it\n"
           "                  A: is /, and its current directory the one KALD started in\n"
           "  --demo          COM1 is a simulated NC inside KALD: try it without a machine\n"
           "  --no-mouse      leaves the terminal's mouse alone: the file dialog is worked\n"
           "                  from the keyboard, and the terminal selects text as usual\n"
           "  --list-ports    prints the serial devices of this computer and exits\n"
           "  --help          prints this text and exits\n"
           "  --version       prints the version and exits\n"
           "\n"
           "KALD reads its transfer speed from XFRCNF.CNF in the current directory.\n"
           "Exit status: 0 after the normal end, the error number after an error report,\n"
           "1 after a break (STOP), 2 for a bad command line, 128+N after signal N.\n";
}

}  // namespace kald::host
