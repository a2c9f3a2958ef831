/*
 * Plays a serial port whose settings and records live in the host, where a test sets them before a
 * run and reads them after. Open hands out a Device that holds a reference to the host, so the
 * host must outlive it. Received bytes go to the sink set by StartReceiving, until Close detaches
 * it.
 */
#include "support/fake_serial.h"

#include <algorithm>

namespace kald::testing {

class FakeSerialHost::Device final : public pc98::SerialDevice {
public:
    explicit Device(FakeSerialHost& host) : host_(host) { host_.open = true; }
    ~Device() override { Close(); }
    bool Configure(const pc98::LineSettings& s) override {
        if (host_.configureThrows) throw pc98::SerialOpenError{pc98::OpenFailure::Other, "I/O error"};
        host_.settings = s;
        return host_.configureResult;
    }
    std::optional<bool> Dsr() override {
        ++host_.dsrLooks;
        if (host_.eachDsrLook) host_.eachDsrLook();
        return host_.dsr;
    }
    void StartReceiving(pc98::ReceiveSink& sink) override {
        host_.sink_ = &sink;
        // The sink must be set first, since Feed drops bytes without one.
        if (!host_.incoming.empty()) host_.Feed(host_.incoming);
    }
    long TryWrite(const std::uint8_t* data, std::size_t n) override {
        if (host_.eachWrite) host_.eachWrite();
        if (!host_.cts) return 0;
        // With pauseAt 10 and 8 bytes written, a run of 5 is cut to 2, the next try gets 0, and
        // later tries pass uncut.
        if (host_.pauseAt != 0 && !paused_) {
            // The queue fills exactly at pauseAt: a run across it is taken up to there.
            if (host_.written.size() == host_.pauseAt) {
                paused_ = true;
                return 0;
            }
            if (host_.written.size() < host_.pauseAt) n = std::min(n, host_.pauseAt - host_.written.size());
        }
        long result = static_cast<long>(n);
        if (!host_.writeResults.empty()) {
            result = host_.writeResults.front();
            host_.writeResults.pop_front();
        }
        // Zero or negative results keep nothing; a scripted result above n is capped so that no
        // byte past the run is read.
        if (result > 0)
            host_.written.append(reinterpret_cast<const char*>(data),
                                 std::min<std::size_t>(n, static_cast<std::size_t>(result)));
        return result;
    }
    int WriteFd() const override { return -1; }
    std::optional<std::size_t> OutputQueued() override {
        ++host_.queueLooks;
        if (host_.eachQueueLook) host_.eachQueueLook();
        return host_.queued;
    }
    bool Timed() const override { return host_.timed; }
    void Close() override {
        host_.open = false;
        host_.sink_ = nullptr;
    }

private:
    FakeSerialHost& host_;
    bool paused_ = false;
};

std::unique_ptr<pc98::SerialDevice> FakeSerialHost::Open(const std::string& path) {
    // Recorded before the throw, so failed opens count too.
    opened.push_back(path);
    if (openError) throw *openError;
    return std::make_unique<Device>(*this);
}

}  // namespace kald::testing
