#pragma once
// A receive sink that collects what a serial back-end's reader hands it, for a test that
// waits for what it expects: from the reader's own thread, or, for a device read in the
// machine's wait, read by the test's waits as the machine's wait would.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <poll.h>

#include "pc98/serial_device.h"

namespace kald::testing {

class CollectingSink final : public pc98::ReceiveSink {
public:
    CollectingSink() = default;
    // The device's reception is read in this sink's waits.
    explicit CollectingSink(pc98::SerialDevice& device) : device_(&device) {}

    void Received(const std::uint8_t* data, std::size_t n) override {
        std::lock_guard lock(mutex_);
        data_.append(reinterpret_cast<const char*>(data), n);
        ++deliveries_;
        changed_.notify_all();
    }
    void LineError(unsigned bits) override {
        std::lock_guard lock(mutex_);
        errors_ |= bits;
        if (bits & pc98::line_error::Gone) ++goneReports_;
        changed_.notify_all();
    }
    // What has come, once count bytes have (or after 5 s).
    std::string WaitForData(std::size_t count) {
        std::unique_lock lock(mutex_);
        Await(lock, [&] { return data_.size() >= count; });
        return data_;
    }
    // The line errors reported, once one of bits is among them (or after 5 s).
    unsigned WaitForError(unsigned bits) {
        std::unique_lock lock(mutex_);
        Await(lock, [&] { return (errors_ & bits) != 0; });
        return errors_;
    }
    // How many pieces the data came in.
    int Deliveries() {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    int GoneReports() {
        std::lock_guard lock(mutex_);
        return goneReports_;
    }

private:
    template <typename Done>
    void Await(std::unique_lock<std::mutex>& lock, Done done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        if (!device_) {
            changed_.wait_until(lock, limit, done);
            return;
        }
        while (!done() && std::chrono::steady_clock::now() < limit) {
            const pc98::ReadWatch watch = device_->NextRead();
            lock.unlock();
            // As the machine's wait sleeps: on the descriptor, or until the moment to read.
            int timeout = 100;
            if (watch.at)
                timeout = static_cast<int>(std::clamp<long long>(
                    std::chrono::ceil<std::chrono::milliseconds>(*watch.at - std::chrono::steady_clock::now()).count(), 0,
                    100));
            pollfd p{watch.fd, POLLIN, 0};
            const bool readable = ::poll(&p, watch.fd >= 0 ? 1 : 0, timeout) > 0;
            device_->Receive(std::chrono::steady_clock::now(), readable ? pc98::ReadCue::Readable : pc98::ReadCue::Due);
            lock.lock();
        }
    }

    pc98::SerialDevice* device_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string data_;
    unsigned errors_ = 0;
    int goneReports_ = 0;
    int deliveries_ = 0;
};

}  // namespace kald::testing
