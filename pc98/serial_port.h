#pragma once
// COM1 as the machine has it: the host's device opened and set up, the receive ring it fills
// while the port is open, and the modem lines.
//
// DSR is what every transfer waits on, so it is cheap to ask: a device that cannot report
// its modem lines at all is known as such once, at the open, and counts as DSR on from then
// on; a device that can is asked at most every kDsrSampleInterval, which is still well
// inside the second that DSR may stay off.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "pc98/receive_ring.h"
#include "pc98/serial_device.h"

namespace kald::pc98 {

class SerialPort {
public:
    static constexpr auto kDsrSampleInterval = std::chrono::milliseconds(250);

    // host may be null: then no device can be opened (SerialOpenError).
    SerialPort(Clock& clock, SerialHost* host, std::function<void()> arrived);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Allocates the ring (std::bad_alloc), opens the device (SerialOpenError) and sets it up.
    // False when the device refuses the settings; the port is then closed again. A device
    // still connecting is waited for through await (the caller's one wait until the
    // descriptor polls readable; whatever it throws closes the port again), else here.
    bool Open(const std::string& path, const LineSettings& settings, std::size_t ringSize,
              const std::function<void(int)>& await = {});
    bool IsOpen() const { return device_ != nullptr; }
    // The device given back as it was found, the ring freed. Never throws, never waits: what
    // has not left the device by then is thrown away (whoever closes waits for
    // OutputQueued() first); unsent, when given, gets how much that was.
    void Close(std::size_t* unsent = nullptr);

    ReceiveRing& Ring() { return ring_; }

    // A device read in the machine's wait: what the wait watches for it (nothing when the
    // port is closed or its device reads on a thread of its own), and the read once that came.
    ReadWatch NextRead() const { return device_ ? device_->NextRead() : ReadWatch{}; }
    void Receive(Clock::TimePoint now, ReadCue cue) {
        if (device_) device_->Receive(now, cue);
    }
    // Reads what the device has brought by now, as a look; for a reader that finds the ring
    // empty before it sleeps. Never waits.
    void LookForData() { Receive(clock_.Now(), ReadCue::Look); }
    // Whether the device wakes the machine's wait from a thread of its own.
    bool WakesFromThread() const { return device_ && !device_->ReadInWait(); }

    // Whether DSR is on now, as last sampled.
    bool DsrOn();
    // When DSR will next be looked at; none when it never is (no modem lines).
    std::optional<Clock::TimePoint> NextDsrSample() const;
    bool HasModemLines() const { return modemLines_; }

    // What the device takes now without waiting: the count taken, 0 when its queue is full,
    // -1 when it has gone.
    long TryWrite(const std::uint8_t* data, std::size_t n);
    // Polls writable when TryWrite can take more; -1 when there is nothing to poll.
    int WriteFd() const;
    // Characters taken that have not left the device yet; nullopt when it has gone.
    std::optional<std::size_t> OutputQueued();
    // Whether the device carries characters at the line's speed itself (not a pseudo-terminal).
    bool Timed() const { return device_ && device_->Timed(); }
    // The settings the device was opened with.
    const LineSettings& Settings() const { return settings_; }

private:
    Clock& clock_;
    SerialHost* host_;
    ReceiveRing ring_;
    std::unique_ptr<SerialDevice> device_;
    bool modemLines_ = false;
    bool dsr_ = true;
    Clock::TimePoint sampled_{};
    LineSettings settings_;
};

}  // namespace kald::pc98
