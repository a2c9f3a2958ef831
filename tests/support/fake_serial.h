#pragma once
// The serial line for tests: a device of the machine whose far end the test plays. What the
// NC "had sent" before the port opened can be delivered at the open; later bytes, line
// errors and the device's loss go to the receive ring when the test says so; what the
// program writes is kept.

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/serial_device.h"

namespace kald::testing {

class FakeSerialHost final : public machine::SerialHost {
public:
    // How the device behaves.
    std::optional<machine::SerialOpenError> openError;
    bool configureResult = true;
    bool configureThrows = false;
    std::optional<bool> dsr = true;   // nullopt: a device without modem lines
    std::function<void()> eachDsrLook;  // runs whenever the machine asks for DSR
    std::deque<long> writeResults;    // what TryWrite answers in turn; takes the byte when empty
    std::size_t pauseAt = 0;          // once this much is written, the queue is full for a moment
    std::string incoming;             // delivered as soon as the port receives

    // What the program did with it.
    std::vector<std::string> opened;
    std::optional<machine::LineSettings> settings;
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

    std::unique_ptr<machine::SerialDevice> Open(const std::string& path) override {
        opened.push_back(path);
        if (openError) throw *openError;
        return std::make_unique<Device>(*this);
    }

private:
    class Device final : public machine::SerialDevice {
    public:
        explicit Device(FakeSerialHost& host) : host_(host) { host_.open = true; }
        ~Device() override { Close(); }
        bool Configure(const machine::LineSettings& s) override {
            if (host_.configureThrows)
                throw machine::SerialOpenError{machine::OpenFailure::Other, "I/O error"};
            host_.settings = s;
            return host_.configureResult;
        }
        std::optional<bool> Dsr() override {
            ++host_.dsrLooks;
            if (host_.eachDsrLook) host_.eachDsrLook();
            return host_.dsr;
        }
        void StartReceiving(machine::ReceiveSink& sink) override {
            host_.sink_ = &sink;
            if (!host_.incoming.empty()) host_.Feed(host_.incoming);
        }
        long TryWrite(const std::uint8_t* data, std::size_t n) override {
            if (host_.pauseAt != 0 && host_.written.size() == host_.pauseAt && !paused_) {
                paused_ = true;
                return 0;
            }
            long result = static_cast<long>(n);
            if (!host_.writeResults.empty()) {
                result = host_.writeResults.front();
                host_.writeResults.pop_front();
            }
            if (result > 0)
                host_.written.append(reinterpret_cast<const char*>(data),
                                     std::min<std::size_t>(n, static_cast<std::size_t>(result)));
            return result;
        }
        int WriteFd() const override { return -1; }
        void Close() override {
            host_.open = false;
            host_.sink_ = nullptr;
        }

    private:
        FakeSerialHost& host_;
        bool paused_ = false;
    };

    machine::ReceiveSink* sink_ = nullptr;
};

}  // namespace kald::testing
