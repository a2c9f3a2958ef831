#pragma once
// A line on a serial device server, as COM1 is named for it: rfc2217://HOST:PORT (telnet with
// the serial line's own controls) or tcp://HOST:PORT (the bytes alone; the server keeps its own
// line settings). HOST is a name, an IPv4 address or an IPv6 address in brackets.

#include <optional>
#include <string>

namespace kald::host {

struct NetAddress {
    enum class Kind { Rfc2217, RawTcp };
    Kind kind = Kind::Rfc2217;
    std::string host;  // without the brackets of an IPv6 address
    int port = 0;      // 1 to 65535

    // "HOST:PORT" as the operator wrote it, for what KALD tells about the line.
    std::string Where() const;
};

// Whether the name is meant as a network address at all (it has a scheme); a local device's
// path never has one.
bool IsNetworkName(const std::string& name);

// The address of a name with a scheme; nullopt with why set (a few words) when it is not a
// rfc2217:// or tcp:// URL of a host and a port.
std::optional<NetAddress> ParseNetAddress(const std::string& name, std::string* why = nullptr);

}  // namespace kald::host
