#pragma once
// A serial device for tests of the program: what the NC will have sent is handed to the
// receive ring as soon as the port is opened, and what the program writes is kept.

#include <memory>
#include <string>
#include <vector>

#include "platform/host/serial_device.h"

namespace kald::testing {

class FakeSerialHost : public host::SerialHost {
public:
    std::string incoming;       // delivered at StartReceiving
    std::string written;        // everything the program wrote
    std::vector<std::string> opened;
    bool dsr = true;
    int opens = 0;

    std::unique_ptr<host::SerialDevice> Open(const std::string& path) override {
        opened.push_back(path);
        ++opens;
        return std::make_unique<Device>(*this);
    }

private:
    class Device : public host::SerialDevice {
    public:
        explicit Device(FakeSerialHost& host) : host_(host) {}
        bool Configure(const host::LineSettings&) override { return true; }
        std::optional<bool> Dsr() override { return host_.dsr; }
        void StartReceiving(host::ReceiveSink& sink) override {
            if (!host_.incoming.empty())
                sink.Received(reinterpret_cast<const std::uint8_t*>(host_.incoming.data()), host_.incoming.size());
        }
        long TryWrite(const std::uint8_t* data, std::size_t n) override {
            host_.written.append(reinterpret_cast<const char*>(data), n);
            return static_cast<long>(n);
        }
        int WriteFd() const override { return -1; }
        void Close() override {}

    private:
        FakeSerialHost& host_;
    };
};

}  // namespace kald::testing
