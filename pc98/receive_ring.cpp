/*
 * Passes received bytes from the device to the reader through a circular buffer. Received appends
 * at head_ + count_ and Take removes from head_, both under mutex_; count_, faulted_ and gone_ are
 * atomic so that the header's queries need no lock. Faults are kept apart from the bytes, so
 * taking one leaves the data in place. Until Reset gives it a capacity, the ring accepts nothing.
 */
#include "pc98/receive_ring.h"

#include <algorithm>
#include <cstring>

namespace kald::pc98 {

void ReceiveRing::Reset(std::size_t capacity, bool parityCheck) {
    // Allocated before anything changes: if this throws, the ring keeps its old state. After the
    // swap it holds the old buffer, freed once the lock is released.
    std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[capacity]);
    std::lock_guard lock(mutex_);
    bytes_.swap(fresh);
    size_ = capacity;
    head_ = 0;
    count_ = 0;
    overflow_ = false;
    lineError_ = 0;
    gone_ = false;
    parityCheck_ = parityCheck;
    UpdateFaulted();
}

void ReceiveRing::UpdateFaulted() { faulted_.store(lineError_ != 0 || overflow_, std::memory_order_release); }

void ReceiveRing::Received(const std::uint8_t* data, std::size_t n) {
    {
        std::lock_guard lock(mutex_);
        const std::size_t size = size_;
        std::size_t count = count_.load(std::memory_order_relaxed);
        std::size_t room = size - count;
        std::size_t take = std::min(n, room);
        // As the receive interrupt did: a byte that finds the ring full is read off the
        // line and lost.
        if (take < n && size != 0) overflow_ = true;
        for (std::size_t done = 0; done < take;) {
            // With size 8, head_ 6, count 1 and 4 bytes to take, one byte goes to index 7, then
            // three to 0. A ring of size 0 never gets here, as take is 0.
            std::size_t at = (head_ + count + done) % size;
            std::size_t run = std::min(take - done, size - at);
            std::memcpy(bytes_.get() + at, data + done, run);
            done += run;
        }
        count_.store(count + take, std::memory_order_release);
        UpdateFaulted();
    }
    // Called with mutex_ released, so the callback may use the ring itself.
    if (arrived_) arrived_();
}

void ReceiveRing::LineError(unsigned bits) {
    {
        std::lock_guard lock(mutex_);
        // Kept out of lineError_: TakeFault neither reports nor clears it, only Reset does.
        if (bits & line_error::Gone) gone_.store(true, std::memory_order_release);
        bits &= ~line_error::Gone;
        if (!parityCheck_) bits &= ~line_error::Parity;
        lineError_ |= bits;
        UpdateFaulted();
    }
    if (arrived_) arrived_();
}

std::size_t ReceiveRing::Room() const {
    std::lock_guard lock(mutex_);
    return size_ - count_.load(std::memory_order_relaxed);
}

RingFault ReceiveRing::TakeFault() {
    std::lock_guard lock(mutex_);
    RingFault fault = RingFault::None;
    // All pending error bits are told as one fault; an overflow waiting as well stays for the next
    // call.
    if (lineError_ != 0) {
        lineError_ = 0;
        fault = RingFault::LineError;
    } else if (overflow_) {
        overflow_ = false;
        fault = RingFault::Overflow;
    }
    UpdateFaulted();
    return fault;
}

std::size_t ReceiveRing::Take(std::uint8_t* out, std::size_t max) {
    std::lock_guard lock(mutex_);
    const std::size_t size = size_;
    std::size_t count = count_.load(std::memory_order_relaxed);
    std::size_t take = std::min(count, max);
    for (std::size_t done = 0; done < take;) {
        std::size_t run = std::min(take - done, size - head_);
        std::memcpy(out + done, bytes_.get() + head_, run);
        head_ = (head_ + run) % size;
        done += run;
    }
    count_.store(count - take, std::memory_order_release);
    return take;
}

}  // namespace kald::pc98
