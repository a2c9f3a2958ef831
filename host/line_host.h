#pragma once
// COM1's back-end, chosen by the name it is given: a rfc2217:// or tcp:// URL is a line on a
// serial device server, anything else a local serial device.

#include <memory>
#include <string>

#include "host/termios_serial.h"

namespace kald::host {

class LineHost final : public SerialHost {
public:
    std::unique_ptr<SerialDevice> Open(const std::string& name) override;

private:
    TermiosSerialHost local_;
};

}  // namespace kald::host
