/*
 * Sorts a port name into local device or network address, refuses unsuitable names, and opens the
 * rest. The checks return their reason as text, nullopt meaning no objection, while opening throws
 * SerialOpenError. Both go through the same classification, so a name is judged and opened as the
 * same kind.
 */
#include "host/ports.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/plugin.h"
#include "host/net_address.h"

// The network line is the plugin's (gensio/), or linked in.
#pragma weak kald_gensio_line

namespace kald::host {

namespace {

bool OwnTerminal(const std::string& path) {
    struct stat device {};
    if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat terminal {};
        // Device numbers are compared, not paths, so a symlink to the terminal matches too.
        if (fstat(fd, &terminal) == 0 && S_ISCHR(terminal.st_mode) && isatty(fd) && device.st_rdev == terminal.st_rdev)
            return true;
    }
    struct stat controlling {};
    // Catches /dev/tty itself, whose node has its own device number, unlike that of the terminal
    // behind it.
    return stat("/dev/tty", &controlling) == 0 && device.st_rdev == controlling.st_rdev;
}

}  // namespace

PortKind KindOf(const std::string& name) {
    if (!IsNetworkName(name)) return PortKind::Device;
    const auto address = ParseNetAddress(name);
    // A network name that does not parse counts as Rfc2217, so Open takes it to the address
    // parser, not to termios.
    return address && address->kind == NetAddress::Kind::RawTcp ? PortKind::RawTcp : PortKind::Rfc2217;
}

std::optional<std::string> PortNameFault(const std::string& name) {
    if (name.empty()) return "an empty name";
    if (std::string why; IsNetworkName(name) && !ParseNetAddress(name, &why)) return why;
    return std::nullopt;
}

std::optional<std::string> PortRefusal(const std::string& name) {
    if (auto fault = PortNameFault(name)) return fault;
    if (KindOf(name) == PortKind::Device && OwnTerminal(name))
        return "the terminal KALD runs in; give the serial device of the NC's cable";
    return std::nullopt;
}

std::unique_ptr<SerialDevice> PortHost::Open(const std::string& name) {
    if (KindOf(name) == PortKind::Device) return local_.Open(name);
    std::string why;
    auto address = ParseNetAddress(name, &why);
    // A name from the command line or a profile was refused before the program started; this
    // is for any other way a name reaches the port.
    if (!address) throw SerialOpenError{OpenFailure::Missing, name + ": " + why};
    auto* connect = KALD_PLUGIN_ENTRY("gensio", kald_gensio_line, &why);
    if (!connect) throw SerialOpenError{OpenFailure::Other, why};
    // The plugin's entry returns a raw pointer; ownership passes to the caller here.
    return std::unique_ptr<SerialDevice>(connect(*address));
}

}  // namespace kald::host
