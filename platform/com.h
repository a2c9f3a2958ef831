#pragma once
// COM1 as the program sees it: opened from an option text onto a numbered channel, read and
// written a byte at a time, with the receive ring that collects the line while it is open.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channels.h"
#include "platform/com_options.h"
#include "platform/errors.h"
#include "platform/host/serial_device.h"
#include "platform/step.h"

namespace kald {

namespace machine {
class Machine;
}

// What the serial receive interrupt filled: the bytes, and the sticky overflow and
// line-error flags. The reader thread fills it; the program's thread empties it.
class ComRing final : public host::ReceiveSink {
public:
    explicit ComRing(machine::Machine& machine) : machine_(machine) {}

    // Empties the ring and its flags with room for capacity bytes; may throw bad_alloc.
    void Reset(std::size_t capacity, bool parityCheck);
    void Free();

    void Received(const std::uint8_t* data, std::size_t n) override;
    void LineError(unsigned bits) override;

    // The error a read must raise first (57 for a line error, 69 for an overflow), clearing
    // its flag; 0 when there is none.
    int TakeFlagError();
    bool Gone() const;
    std::optional<std::uint8_t> Pop();

private:
    machine::Machine& machine_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool overflow_ = false;
    unsigned lineError_ = 0;
    bool gone_ = false;
    bool parityCheck_ = false;
};

class Com {
public:
    static constexpr const char* kDefaultDevice = "/dev/ttyS0";

    Com(machine::Machine& machine, host::SerialHost& host, ChannelTable& channels, StepBoundary& boundary,
        ErrorMechanism& errors);
    ~Com();
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;

    // The host device that plays COM1.
    void SetDevicePath(std::string path) { devicePath_ = std::move(path); }
    const std::string& DevicePath() const { return devicePath_; }

    void ComOpen(int channel, std::string_view options, ChannelMode mode, const Site& site = Site::current());
    // Exactly n bytes, waiting for each as long as DSR stays on.
    std::string ComReadBytes(int channel, int n, const Site& site = Site::current());
    // The same wait, which the operator can end: when nothing has arrived and the oldest key
    // waiting in the keyboard buffer has the character code abandonKey, that key is taken
    // and the result is nullopt. Other keys stay where they are.
    std::optional<std::string> ComReadBytesUnlessKey(int channel, int n, std::uint8_t abandonKey,
                                                     const Site& site = Site::current());
    void ComWrite(int channel, std::string_view text, const Site& site = Site::current());

    // The port's part of closing everything: output drained, the device given back as it
    // was found, the channel free. Never raises; closing a closed port does nothing.
    void ClosePort();
    bool PortOpen() const { return device_ != nullptr; }

    // What the system said when the device last failed to open or went away, for the
    // operator after the program has ended; empty when nothing failed.
    const std::string& DeviceProblem() const { return problem_; }

private:
    std::optional<std::string> Read(int channel, int n, std::optional<std::uint8_t> abandonKey, const Site& site);
    void CheckChannel(int channel, const Site& site) const;
    // True when every checked line is on; raises 24 once DSR has been off longer than its
    // time-out. offSince keeps when it was first seen off during this transfer.
    bool LinesReady(std::optional<std::chrono::steady_clock::time_point>& offSince, int& waitMs, const Site& site);
    // The break of the STOP key, acted on while a read or write waits.
    void ActOnBreak();
    void RaiseGone(const Site& site);

    machine::Machine& machine_;
    host::SerialHost& host_;
    ChannelTable& channels_;
    StepBoundary& boundary_;
    ErrorMechanism& errors_;
    std::string devicePath_ = kDefaultDevice;

    std::unique_ptr<host::SerialDevice> device_;
    ComRing ring_;
    std::vector<std::uint8_t> txBuffer_;  // allocated as the options ask; the writes bypass it
    ComOptions options_;
    int channel_ = 0;
    std::string problem_;
};

}  // namespace kald
