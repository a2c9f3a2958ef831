#pragma once
// COM1 on a serial device server, through libgensio: a telnet connection with RFC 2217's line
// controls, or raw TCP. The connection has a thread of its own that runs gensio's event loop
// and makes every gensio call; the program's thread hands it output through a pipe and
// everything else through posted tasks, so gensio itself never sees two threads.

#include <memory>

#include "base/clock.h"
#include "host/net_address.h"
#include "pc98/serial_device.h"

namespace kald::host {

// Starts connecting and returns at once. The device's Settled tells within kConnectTimeout
// (and, over RFC 2217, the settings' time-out) how it went: SerialOpenError naming the host,
// the port and what the system said, or an RFC 2217 server that never took up the settings.
// The line's pace and what it counts as still on the server's line read the time from clock
// (the system's when none).
std::unique_ptr<pc98::SerialDevice> ConnectNetworkLine(const NetAddress& address, Clock* clock = nullptr);

}  // namespace kald::host
