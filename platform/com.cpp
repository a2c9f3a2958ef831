#include "platform/com.h"

#include <poll.h>

#include <algorithm>
#include <new>

#include "platform/machine/machine.h"

namespace kald {

namespace {

using Clock = std::chrono::steady_clock;

// One pass of a waiting read sleeps this long in the pump at most. Arriving bytes and keys
// wake the pump at once; this only bounds how late a change of DSR is noticed.
constexpr int kReadWaitMs = 20;
// A write waits for room in the device's output queue this long per pass.
constexpr int kWriteWaitMs = 10;

}  // namespace

void ComRing::Reset(std::size_t capacity, bool parityCheck) {
    std::vector<std::uint8_t> fresh(capacity);
    std::lock_guard lock(mutex_);
    bytes_.swap(fresh);
    head_ = count_ = 0;
    overflow_ = false;
    lineError_ = 0;
    gone_ = false;
    parityCheck_ = parityCheck;
}

// A ring of no bytes holds nothing and takes nothing: the buffer's memory goes back.
void ComRing::Free() { Reset(0, false); }

void ComRing::Received(const std::uint8_t* data, std::size_t n) {
    {
        std::lock_guard lock(mutex_);
        const std::size_t size = bytes_.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (count_ >= size) {
                // As the receive interrupt did: the byte is read off the line and lost.
                if (size != 0) overflow_ = true;
                continue;
            }
            bytes_[(head_ + count_) % size] = data[i];
            ++count_;
        }
    }
    machine_.Wake();
}

void ComRing::LineError(unsigned bits) {
    {
        std::lock_guard lock(mutex_);
        if (bits & host::line_error::Gone) gone_ = true;
        bits &= ~host::line_error::Gone;
        if (!parityCheck_) bits &= ~host::line_error::Parity;
        lineError_ |= bits;
    }
    machine_.Wake();
}

int ComRing::TakeFlagError() {
    std::lock_guard lock(mutex_);
    if (lineError_ != 0) {
        lineError_ = 0;
        return err::DeviceIoError;
    }
    if (overflow_) {
        overflow_ = false;
        return err::CommBufferOverflow;
    }
    return 0;
}

bool ComRing::Gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

std::optional<std::uint8_t> ComRing::Pop() {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return std::nullopt;
    std::uint8_t b = bytes_[head_];
    head_ = (head_ + 1) % bytes_.size();
    --count_;
    return b;
}

Com::Com(machine::Machine& machine, host::SerialHost& host, ChannelTable& channels, StepBoundary& boundary,
         ErrorMechanism& errors)
    : machine_(machine), host_(host), channels_(channels), boundary_(boundary), errors_(errors), ring_(machine) {}

Com::~Com() { ClosePort(); }

void Com::ComOpen(int channel, std::string_view options, ChannelMode mode, const Site& site) {
    auto parsed = ParseComOptions(options);
    if (!parsed || !ComOptionsAcceptable(*parsed)) errors_.RaiseError(err::BadFileName, site);
    if (mode == ChannelMode::Closed) errors_.RaiseError(err::IllegalFunctionCall, site);
    if (!channels_.Valid(channel)) errors_.RaiseError(err::BadFileNumber, site);
    // There is one COM1: open on another channel counts as open here too.
    if (channels_.IsOpen(channel) || device_) errors_.RaiseError(err::FileAlreadyOpen, site);

    auto freeBuffers = [this] {
        ring_.Free();
        txBuffer_ = {};
    };
    try {
        ring_.Reset(static_cast<std::size_t>(parsed->rxBufferSize), parsed->parityCheck);
        txBuffer_.assign(static_cast<std::size_t>(parsed->txBufferSize), 0);
    } catch (const std::bad_alloc&) {
        freeBuffers();
        errors_.RaiseError(err::OutOfMemory, site);
    }

    host::LineSettings settings;
    settings.speed = parsed->speed;
    settings.dataBits = parsed->dataBits;
    settings.parity = parsed->parity;
    settings.stopBits = parsed->stopBitsTimes2 >= 3 ? 2 : 1;
    settings.parityCheck = parsed->parityCheck;

    std::unique_ptr<host::SerialDevice> device;
    bool configured = false;
    try {
        device = host_.Open(devicePath_);
        configured = device->Configure(settings);
        if (configured) device->StartReceiving(ring_);
    } catch (const host::SerialOpenError& failure) {
        problem_ = failure.detail;
        device.reset();
        freeBuffers();
        errors_.RaiseError(err::DeviceUnavailable, site);
    }
    if (!configured) {
        problem_ = devicePath_ + ": the device does not take these line settings";
        device.reset();
        freeBuffers();
        errors_.RaiseError(err::BadFileName, site);
    }

    options_ = *parsed;
    device_ = std::move(device);
    channels_.Claim(channel, ChannelOwner::Port, mode, errors_, site);
    channel_ = channel;
    problem_.clear();
    boundary_.StepDone();
}

void Com::CheckChannel(int channel, const Site& site) const {
    if (!device_ || channel != channel_ || channels_.Owner(channel) != ChannelOwner::Port)
        errors_.RaiseError(err::BadFileNumber, site);
}

bool Com::LinesReady(std::optional<Clock::time_point>& offSince, int& waitMs, const Site& site) {
    // CTS and CD cannot be asked of every device here; a non-zero time-out of theirs counts
    // the line as on, which is what the NC's cable gives in practice. A line that has gone
    // away has no DSR to wait for; what it left in the ring is still read.
    if (options_.dsrTimeout == 0 || ring_.Gone()) return true;
    auto dsr = device_->Dsr();
    if (!dsr || *dsr) {
        offSince.reset();
        return true;
    }
    auto now = Clock::now();
    if (!offSince) offSince = now;
    const auto limit = std::chrono::milliseconds(options_.dsrTimeout);
    const auto off = now - *offSince;
    if (off > limit) errors_.RaiseError(err::DeviceTimeout, site);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - off).count() + 1;
    waitMs = static_cast<int>(std::clamp<long long>(left, 1, waitMs));
    return false;
}

void Com::ActOnBreak() {
    if (!machine_.BreakRequested()) return;
    machine_.ClearBreakRequest();
    machine_.Keys().Clear();
    throw BreakRequest{};
}

void Com::RaiseGone(const Site& site) {
    if (problem_.empty()) problem_ = devicePath_ + ": the device went away";
    errors_.RaiseError(err::DeviceIoError, site);
}

std::optional<std::string> Com::Read(int channel, int n, std::optional<std::uint8_t> abandonKey, const Site& site) {
    CheckChannel(channel, site);
    if (channels_.Mode(channel) == ChannelMode::Output) errors_.RaiseError(err::InputPastEnd, site);
    if (n < 1) errors_.RaiseError(err::IllegalFunctionCall, site);

    std::string bytes;
    while (static_cast<int>(bytes.size()) < n) {
        std::optional<Clock::time_point> dsrOffSince;
        for (;;) {
            if (int error = ring_.TakeFlagError()) errors_.RaiseError(error, site);
            int waitMs = kReadWaitMs;
            if (LinesReady(dsrOffSince, waitMs, site)) {
                if (auto b = ring_.Pop()) {
                    bytes.push_back(static_cast<char>(*b));
                    break;
                }
                if (ring_.Gone()) RaiseGone(site);
            }
            ActOnBreak();
            // The key gives up the wait even behind other keys typed before it: whatever
            // else the operator typed meanwhile must not hold the line open.
            if (abandonKey && machine_.Keys().TakeFirstChar(*abandonKey)) {
                boundary_.StepDone();
                return std::nullopt;
            }
            machine_.Pump(waitMs);
        }
    }
    boundary_.StepDone();
    return bytes;
}

std::string Com::ComReadBytes(int channel, int n, const Site& site) {
    return *Read(channel, n, std::nullopt, site);
}

std::optional<std::string> Com::ComReadBytesUnlessKey(int channel, int n, std::uint8_t abandonKey,
                                                      const Site& site) {
    return Read(channel, n, abandonKey, site);
}

void Com::ComWrite(int channel, std::string_view text, const Site& site) {
    CheckChannel(channel, site);
    for (char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        std::optional<Clock::time_point> dsrOffSince;
        for (;;) {
            if (ring_.Gone()) RaiseGone(site);
            int waitMs = kWriteWaitMs;
            if (!LinesReady(dsrOffSince, waitMs, site)) {
                ActOnBreak();
                machine_.Pump(waitMs);
                continue;
            }
            long put = device_->TryWrite(&b, 1);
            if (put < 0) RaiseGone(site);
            if (put > 0) break;
            // The output queue is full: keep the terminal alive, then sleep until it has room.
            ActOnBreak();
            machine_.Pump(0);
            pollfd writable{device_->WriteFd(), POLLOUT, 0};
            if (writable.fd >= 0) ::poll(&writable, 1, kWriteWaitMs);
            else machine_.Pump(kWriteWaitMs);
        }
    }
    boundary_.StepDone();
}

void Com::ClosePort() {
    if (device_) {
        try {
            device_->Close();
        } catch (...) {
            // Closing is part of ending the program; nothing here may stop that.
        }
        device_.reset();
    }
    ring_.Free();
    txBuffer_ = {};
    if (channel_ != 0 && channels_.Owner(channel_) == ChannelOwner::Port) channels_.Release(channel_);
    channel_ = 0;
}

}  // namespace kald
