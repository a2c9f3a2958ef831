#pragma once
// The names COM1 is given, in one place: which back-end a name gets, and which names are
// refused before anything is opened. The menu, every subcommand and a machine profile's port
// all ask here.

#include <memory>
#include <optional>
#include <string>

#include "host/net_address.h"
#include "host/termios_serial.h"

namespace kald::host {

enum class PortKind {
    Device,   // a local serial device or pseudo-terminal, through termios
    Rfc2217,  // rfc2217://HOST:PORT, a device server's line with its controls
    RawTcp,   // tcp://HOST:PORT, the bytes alone
};

PortKind KindOf(const std::string& name);

// Why the name can never be COM1 (a few words), or nothing when it may be tried: an address
// that does not parse, or the terminal KALD runs in (that of its standard input, output or
// error, or /dev/tty), which would punch the program onto the operator's screen and take the
// keys for the NC's bytes. A bad name is a bad command line.
std::optional<std::string> PortRefusal(const std::string& name);
// Only the form of the name, for a command line read before anything is looked at.
std::optional<std::string> PortNameFault(const std::string& name);

// COM1's back-end, chosen by the name it is given.
class PortHost final : public SerialHost {
public:
    std::unique_ptr<SerialDevice> Open(const std::string& name) override;

private:
    TermiosSerialHost local_;
};

}  // namespace kald::host

// The network line's maker, the entry of its plugin (gensio/): connects as ConnectNetworkLine
// does, on the system's clock.
extern "C" kald::pc98::SerialDevice* kald_gensio_line(const kald::host::NetAddress& address);
