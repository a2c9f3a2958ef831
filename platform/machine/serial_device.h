#pragma once
// The real serial device behind COM1. The machine owns the receive ring; the device feeds it
// from a reader thread and is written to by the program's thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kald::machine {

struct LineSettings {
    int speed = 9600;       // bit/s
    int dataBits = 8;       // 5 to 8
    char parity = 'N';      // 'N', 'O' or 'E'
    int stopBits = 1;       // 1 or 2 ("1.5" is set as 2, as the UART does for 5 data bits)
    bool parityCheck = false;  // a parity error counts as a line error
};

// Line errors as the reader thread sees them.
namespace line_error {
inline constexpr unsigned Overrun = 1;
inline constexpr unsigned Framing = 2;
inline constexpr unsigned Break = 4;
inline constexpr unsigned Parity = 8;
inline constexpr unsigned Gone = 16;  // the device went away (an adapter unplugged, a hang-up)
}  // namespace line_error

// Where received data goes; called on the reader thread.
class ReceiveSink {
public:
    virtual ~ReceiveSink() = default;
    virtual void Received(const std::uint8_t* data, std::size_t n) = 0;
    virtual void LineError(unsigned bits) = 0;
};

enum class OpenFailure { Missing, Busy, NotPermitted, NotSerial, Other };

struct SerialOpenError {
    OpenFailure why;
    std::string detail;  // for the operator: the device and what the system said
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Sets speed and character format, raw binary both ways, then raises DTR and RTS.
    // Returns false when the device refuses the settings.
    virtual bool Configure(const LineSettings& settings) = 0;
    // DSR; nullopt when the device cannot report modem lines at all (a pseudo-terminal,
    // some adapters), which the machine counts as on.
    virtual std::optional<bool> Dsr() = 0;

    // Starts the reader thread that feeds the sink until Close.
    virtual void StartReceiving(ReceiveSink& sink) = 0;
    // Writes what the device takes now without waiting; returns the count taken, 0 when it
    // would block, -1 when the device has gone.
    virtual long TryWrite(const std::uint8_t* data, std::size_t n) = 0;
    // A descriptor that polls writable when TryWrite can take more; -1 if none.
    virtual int WriteFd() const = 0;

    // Waits until all output has left the device, pauses briefly, stops the reader thread,
    // restores the device's settings as they were at the open, unlocks and closes. Idempotent.
    virtual void Close() = 0;
};

class SerialHost {
public:
    virtual ~SerialHost() = default;
    // Opens the device exclusively; throws SerialOpenError.
    virtual std::unique_ptr<SerialDevice> Open(const std::string& path) = 0;
};

}  // namespace kald::machine
