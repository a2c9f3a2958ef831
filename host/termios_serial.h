#pragma once
// COM1 on a Linux serial device through termios: opened exclusively, raw both ways, and read
// in the machine's own wait, which sleeps on the device's descriptor, with no thread of its
// own.

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc98/serial_device.h"

namespace kald::host {

using pc98::FlowControl;
using pc98::LineSettings;
using pc98::OpenFailure;
using pc98::ReceiveSink;
using pc98::SerialDevice;
using pc98::SerialHost;
using pc98::SerialOpenError;
namespace line_error = pc98::line_error;

// The device's Configure throws SerialOpenError (not false) when the device fails for a
// reason other than the settings, such as an I/O error on an adapter being pulled out.
class TermiosSerialHost final : public SerialHost {
public:
    std::unique_ptr<SerialDevice> Open(const std::string& path) override;
};

// Turns t (the device's settings as found) into the line the settings ask for: raw both
// ways, the flow control asked for and no other, line errors marked in the data. False when termios cannot express
// the settings (a speed it has no code for, a parity other than none, odd or even).
bool MakeLineTermios(const LineSettings& settings, termios& t);

// The kernel reports line errors in the data itself (PARMRK): a received FFh comes as
// FFh FFh, a break as FFh 00h 00h, a character with a framing or parity error c as
// FFh 00h c. This turns that stream back into data and error bits, in order, across reads
// that cut a mark in two.
class MarkDecoder {
public:
    // markBits: what a damaged character means on this line (framing when there is no
    // parity bit, parity otherwise).
    explicit MarkDecoder(unsigned markBits = line_error::Framing) : markBits_(markBits) {}

    void Feed(const std::uint8_t* data, std::size_t n, ReceiveSink& sink);

private:
    void Flush(ReceiveSink& sink);

    unsigned markBits_;
    int state_ = 0;  // 0 plain, 1 after FFh, 2 after FFh 00h
    std::vector<std::uint8_t> run_;
};

}  // namespace kald::host
