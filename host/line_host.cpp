#include "host/line_host.h"

#include "host/gensio_serial.h"
#include "host/net_address.h"

namespace kald::host {

std::unique_ptr<SerialDevice> LineHost::Open(const std::string& name) {
    if (!IsNetworkName(name)) return local_.Open(name);
    std::string why;
    auto address = ParseNetAddress(name, &why);
    // The command line refuses such a name before the program starts; this is for any other
    // way a name reaches the port.
    if (!address) throw SerialOpenError{OpenFailure::Missing, name + ": " + why};
    return ConnectNetworkLine(*address);
}

}  // namespace kald::host
