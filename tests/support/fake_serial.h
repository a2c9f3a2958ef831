#pragma once
// The serial line for tests: a device of the machine whose far end the test plays. What the
// NC "had sent" before the port opened can be delivered at the open; later bytes, line
// errors and the device's loss go to the receive ring when the test says so; what the
// program writes is kept.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc98/serial_device.h"

namespace kald::testing {

class FakeSerialHost final : public pc98::SerialHost {
public:
    // How the device behaves.
    std::optional<pc98::SerialOpenError> openError;
    bool configureResult = true;
    bool configureThrows = false;
    std::optional<bool> dsr = true;   // nullopt: a device without modem lines
    std::function<void()> eachDsrLook;  // runs whenever the machine asks for DSR
    std::deque<long> writeResults;    // what TryWrite answers in turn; takes the byte when empty
    std::size_t pauseAt = 0;          // once this much is written, the queue is full for a moment
    std::string incoming;             // delivered as soon as the port receives
    std::optional<std::size_t> queued = 0;  // output not yet left; nullopt: the device has gone
    std::function<void()> eachQueueLook;    // runs whenever the machine asks for the queue
    bool timed = true;                      // carries output at the line's speed, as a UART
    bool cts = true;                        // off: the device takes nothing (RTS/CTS holds it)
    std::function<void()> eachWrite;        // runs whenever the machine tries to write

    // What the program did with it.
    std::vector<std::string> opened;
    int queueLooks = 0;
    std::optional<pc98::LineSettings> settings;
    std::string written;
    int dsrLooks = 0;
    bool open = false;
    int opens() const { return static_cast<int>(opened.size()); }

    // The far end sends.
    void Feed(std::string_view bytes) const {
        if (sink_) sink_->Received(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    void Signal(unsigned lineErrorBits) const {
        if (sink_) sink_->LineError(lineErrorBits);
    }
    bool Receiving() const { return sink_ != nullptr; }

    std::unique_ptr<pc98::SerialDevice> Open(const std::string& path) override;

private:
    class Device;
    pc98::ReceiveSink* sink_ = nullptr;
};

}  // namespace kald::testing
