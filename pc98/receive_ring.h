#pragma once
// What the serial receive interrupt fills: the bytes of the line, and the sticky overflow
// and line-error flags. The device fills it, in the machine's wait or from a thread of its
// own; the program's thread empties it in batches. Whether anything at all is waiting is known without the lock, so that a
// read of one byte costs next to nothing while the line is busy.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pc98/serial_device.h"

namespace kald::pc98 {

// What a read must answer before it takes a byte.
enum class RingFault { None, LineError, Overflow };

class ReceiveRing final : public ReceiveSink {
public:
    // Called where the device reads, after bytes, a line error or the loss of the device came.
    explicit ReceiveRing(std::function<void()> arrived) : arrived_(std::move(arrived)) {}

    // Empties the ring and its flags with room for capacity bytes; may throw bad_alloc.
    void Reset(std::size_t capacity, bool parityCheck);
    // A ring of no bytes holds nothing and takes nothing: its memory goes back.
    void Free() { Reset(0, false); }

    void Received(const std::uint8_t* data, std::size_t n) override;
    void LineError(unsigned bits) override;
    std::size_t Room() const override;

    // A line error (overrun, framing, break; parity only when it counts) or an overflow
    // waits to be told; the line error first. Cheap: no lock.
    bool Faulted() const { return faulted_.load(std::memory_order_acquire); }
    // Takes the fault to be told, clearing its flag.
    RingFault TakeFault();
    // Bytes are waiting. Cheap: no lock.
    bool HasData() const { return count_.load(std::memory_order_acquire) != 0; }
    // The device went away; what it left in the ring can still be taken.
    bool Gone() const { return gone_.load(std::memory_order_acquire); }
    // Takes up to max bytes, oldest first; the count taken.
    std::size_t Take(std::uint8_t* out, std::size_t max);

private:
    void UpdateFaulted();  // with mutex_ held

    std::function<void()> arrived_;
    mutable std::mutex mutex_;
    // Left unwritten until bytes come: a line that stays silent keeps none of its pages.
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t head_ = 0;
    std::atomic<std::size_t> count_{0};
    bool overflow_ = false;
    unsigned lineError_ = 0;
    bool parityCheck_ = false;
    std::atomic<bool> faulted_{false};
    std::atomic<bool> gone_{false};
};

}  // namespace kald::pc98
