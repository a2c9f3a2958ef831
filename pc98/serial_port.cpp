#include "pc98/serial_port.h"

namespace kald::pc98 {

SerialPort::SerialPort(Clock& clock, SerialHost* host, std::function<void()> arrived)
    : clock_(clock), host_(host), ring_(std::move(arrived)) {}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& path, const LineSettings& settings, std::size_t ringSize,
                      const std::function<void(int)>& await) {
    Close();
    ring_.Reset(ringSize, settings.parityCheck);
    if (!host_) {
        ring_.Free();
        throw SerialOpenError{OpenFailure::Missing, path + ": no serial devices on this machine"};
    }
    std::unique_ptr<SerialDevice> device;
    try {
        device = host_->Open(path);
        bool configured = device->Configure(settings);
        for (int fd; configured && await && (fd = device->SettingUp()) >= 0;) await(fd);
        if (configured) configured = device->Settled();
        if (!configured) {
            device.reset();
            ring_.Free();
            return false;
        }
        device->StartReceiving(ring_);
    } catch (...) {
        device.reset();
        ring_.Free();
        throw;
    }
    device_ = std::move(device);
    settings_ = settings;
    auto dsr = device_->Dsr();
    modemLines_ = dsr.has_value();
    dsr_ = dsr.value_or(true);
    sampled_ = clock_.Now();
    return true;
}

void SerialPort::Close(std::size_t* unsent) {
    if (unsent) *unsent = 0;
    if (device_) {
        // A device that can still tell after its close (its output stops only there) knows
        // best what never left; else it is what it held just before.
        const std::size_t before = unsent ? device_->OutputQueued().value_or(0) : 0;
        try {
            device_->Close();
        } catch (...) {
            // Closing is part of ending the program; nothing here may stop that.
        }
        if (unsent) *unsent = device_->OutputQueued().value_or(before);
        device_.reset();
    }
    ring_.Free();
    modemLines_ = false;
    dsr_ = true;
}

bool SerialPort::DsrOn() {
    if (!device_ || !modemLines_) return true;
    auto now = clock_.Now();
    if (now - sampled_ >= kDsrSampleInterval) {
        // A line that cannot be asked any more has gone; the reader reports that itself.
        dsr_ = device_->Dsr().value_or(true);
        sampled_ = now;
    }
    return dsr_;
}

std::optional<Clock::TimePoint> SerialPort::NextDsrSample() const {
    if (!device_ || !modemLines_) return std::nullopt;
    return sampled_ + kDsrSampleInterval;
}

long SerialPort::TryWrite(const std::uint8_t* data, std::size_t n) {
    if (!device_) return -1;
    return device_->TryWrite(data, n);
}

std::optional<std::size_t> SerialPort::OutputQueued() {
    if (!device_) return std::nullopt;
    return device_->OutputQueued();
}

int SerialPort::WriteFd() const { return device_ ? device_->WriteFd() : -1; }

}  // namespace kald::pc98
