#pragma once
// A real serial device as the machine's end of the line, for checking a cable between two
// adapters on one PC.

#include <termios.h>

#include <string>

#include "tools/ncsim/fd.h"

namespace kald::ncsim {

class SerialLine {
public:
    // Opens the device exclusively, non-blocking, and sets it raw, 8 data bits, no parity,
    // 1 stop bit, no flow control, modem lines ignored, at the speed (one of LineSpeeds()).
    // Throws std::system_error naming the device.
    SerialLine(const std::string& path, int speed);
    // Gives the device its settings back as they were at the open.
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
    termios saved_{};
};

}  // namespace kald::ncsim
