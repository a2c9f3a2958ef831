#pragma once
// A real serial device as the machine's end of the line, for checking a cable between two
// adapters on one PC.

#include <termios.h>

#include <string>

#include "tools/ncsim/fd.h"

namespace kald::ncsim {

class SerialLine {
public:
    // Opens the device exclusively, non-blocking, and sets it raw, no flow control, modem
    // lines ignored, at the speed (one of LineSpeeds()) and the character format: data bits
    // 7 or 8, parity 'N', 'E' or 'O' (a character with a parity error comes marked FFh 00h c),
    // 1 or 2 stop bits. Throws std::system_error naming the device.
    SerialLine(const std::string& path, int speed, int dataBits = 8, char parity = 'N', int stopBits = 1);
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
