#pragma once
// The machine's end of a line on the network: a TCP port that takes one PC at a time, as a
// serial device server's raw TCP port does. What the PC sends and receives are the line's
// bytes, with no settings of a line besides.

#include <string>

#include "tools/ncsim/fd.h"

namespace kald::ncsim {

class TcpListener {
public:
    // Listens on the address (a name or a numeric address; IPv6 without brackets) and port;
    // port 0 takes one the system chooses. Throws std::system_error.
    TcpListener(const std::string& host, int port);

    int fd() const { return fd_.get(); }
    // What KALD is given as --com1: tcp://HOST:PORT with the port actually bound.
    std::string Url() const;
    // The next PC waiting to connect, non-blocking and close-on-exec; none when no one waits.
    UniqueFd Accept() const;

private:
    UniqueFd fd_;
    std::string host_;
    int port_ = 0;
};

}  // namespace kald::ncsim
