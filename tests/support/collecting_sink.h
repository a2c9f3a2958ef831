#pragma once
// A receive sink that collects what a serial back-end's reader hands it, from the reader's
// thread, for a test that waits on its own thread for what it expects.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "pc98/serial_device.h"

namespace kald::testing {

class CollectingSink final : public pc98::ReceiveSink {
public:
    void Received(const std::uint8_t* data, std::size_t n) override {
        std::lock_guard lock(mutex_);
        data_.append(reinterpret_cast<const char*>(data), n);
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
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return data_.size() >= count; });
        return data_;
    }
    // The line errors reported, once one of bits is among them (or after 5 s).
    unsigned WaitForError(unsigned bits) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return (errors_ & bits) != 0; });
        return errors_;
    }
    int GoneReports() {
        std::lock_guard lock(mutex_);
        return goneReports_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string data_;
    unsigned errors_ = 0;
    int goneReports_ = 0;
};

}  // namespace kald::testing
