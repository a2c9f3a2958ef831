#pragma once
// The real serial device behind COM1. The machine owns the receive ring; the device feeds it
// in the machine's own wait (a local line: one wait a station, no thread) or from a thread of
// its own (a line on a device server), and is written to by the program's thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/line.h"

namespace kald::pc98 {

// What a device is set to: speed, character format and handshake (base/line.h). A back-end
// applies every field or refuses the settings.
using kald::FlowControl;
using kald::LineSettings;

// Line errors as the reader sees them.
namespace line_error {
inline constexpr unsigned Overrun = 1;
inline constexpr unsigned Framing = 2;
inline constexpr unsigned Break = 4;
inline constexpr unsigned Parity = 8;
inline constexpr unsigned Gone = 16;  // the device went away (an adapter unplugged, a hang-up)
}  // namespace line_error

// Where received data goes; called where the device reads (the machine's thread, or the
// device's own).
class ReceiveSink {
public:
    virtual ~ReceiveSink() = default;
    virtual void Received(const std::uint8_t* data, std::size_t n) = 0;
    virtual void LineError(unsigned bits) = 0;
    // How many bytes it takes now without losing any. A line whose far end can wait (a
    // pseudo-terminal) is read no faster than this; a real line is read as it comes, and
    // what finds no room is an overflow, as it was on the UART.
    virtual std::size_t Room() const { return static_cast<std::size_t>(-1); }
};

// Why the machine's wait asks a device read in it to read.
enum class ReadCue {
    Due,       // only what is due: a gathering line's time has come, the ring has room again
    Look,      // also a line that is slept on: the program was busy, something may have come
    Readable,  // the wait's sleep ended on the device's descriptor (data, a hang-up, an error)
};

// What the machine's wait watches for a device read in it: the descriptor to sleep on for
// input (-1: none now) and the moment to read at whatever the descriptor says (none: no
// such moment).
struct ReadWatch {
    int fd = -1;
    std::optional<Clock::TimePoint> at;
};

enum class OpenFailure { Missing, Busy, NotPermitted, NotSerial, Other };

struct SerialOpenError {
    OpenFailure why;
    std::string detail;  // for the operator: the device and what the system said
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Sets speed, character format and flow control, raw binary both ways, then raises DTR
    // and RTS. With FlowControl::XonXoff the device itself stops sending at DC3 and resumes
    // at DC1, and neither reaches the receive sink; with RtsCts it sends only while CTS is on.
    // Returns false when the device refuses the settings.
    virtual bool Configure(const LineSettings& settings) = 0;
    // A device whose open and settings take a while (a line on a device server: the
    // connection, the server's answers) may return from Open and Configure before they are
    // done. Then SettingUp gives a descriptor that polls readable when there is news, and -1
    // once they are done; Settled (which waits for that) throws SerialOpenError when the open
    // failed, and is false when the settings were refused.
    virtual int SettingUp() { return -1; }
    virtual bool Settled() { return true; }
    // DSR; nullopt when the device cannot report modem lines at all (a pseudo-terminal,
    // some adapters), which the machine counts as on.
    virtual std::optional<bool> Dsr() = 0;

    // Feeds the sink from now until Close: a device read in the machine's wait takes the
    // sink for its Receive; any other starts the thread that reads it, which wakes the wait
    // through the machine's wake-up.
    virtual void StartReceiving(ReceiveSink& sink) = 0;
    // Whether the device is read in the machine's wait, through NextRead and Receive.
    virtual bool ReadInWait() const { return false; }
    // What the wait watches until the next Receive.
    virtual ReadWatch NextRead() const { return {}; }
    // Reads what the line brought into the sink, as the cue allows; never waits.
    virtual void Receive(Clock::TimePoint /*now*/, ReadCue /*cue*/) {}
    // Writes what the device takes now without waiting; returns the count taken, 0 when it
    // would block, -1 when the device has gone.
    virtual long TryWrite(const std::uint8_t* data, std::size_t n) = 0;
    // A descriptor that polls writable when TryWrite can take more; -1 if none.
    virtual int WriteFd() const = 0;
    // The characters taken by TryWrite that have not yet left the device, the one in the
    // transmitter included where the device can tell; nullopt when the device has gone with
    // output in it (a device that went once all had left, as a server that closes after the
    // NC has had the program, has 0). Never waits.
    virtual std::optional<std::size_t> OutputQueued() = 0;
    // Whether the device carries characters at the line's speed itself (a UART, an adapter).
    // A pseudo-terminal does not: it takes output as fast as its other end reads.
    virtual bool Timed() const = 0;

    // Stops the reception, restores the device's settings as they were at the open,
    // unlocks and closes. It does not wait for output: what has not left the device by then
    // is thrown away, so whoever closes waits for OutputQueued() to come to 0 first. After it,
    // OutputQueued() is what was thrown away where the device can tell, else nullopt.
    // Idempotent.
    virtual void Close() = 0;
};

class SerialHost {
public:
    virtual ~SerialHost() = default;
    // Opens the device exclusively; throws SerialOpenError.
    virtual std::unique_ptr<SerialDevice> Open(const std::string& path) = 0;
};

}  // namespace kald::pc98
