#pragma once
// A pseudo-terminal as the machine's end of the line: the simulator keeps the master, the PC
// opens the slave as its serial port.

#include <string>

#include "tools/ncsim/fd.h"

namespace kald::ncsim {

struct Pty {
    UniqueFd master;  // non-blocking, close-on-exec
    std::string slavePath;
};

// Creates the pair with the slave in raw mode, 8 data bits, no parity, at the given speed
// (it must be one of LineSpeeds()), so that nothing the machine sends is echoed or
// translated before the PC has set the port up. The slave is opened and closed once: from
// then on the master reports a hang-up exactly while no one holds the slave open, which is
// how the machine sees the PC open and close its port. Throws std::system_error.
Pty OpenPty(int speed = 9600);

// True while some process holds the slave of this master open.
bool SlaveOpen(int masterFd);

}  // namespace kald::ncsim
