#include "tools/ncsim/control_buffer.h"

#include <algorithm>
#include <cmath>

namespace kald::ncsim {

namespace {

// Room the control keeps when it sends DC3: what may still come after it, and what was on
// its way before.
constexpr std::size_t kHeadroom = 32;

}  // namespace

ControlBuffer::ControlBuffer(BufferSettings settings) : settings_(settings) {}

std::size_t ControlBuffer::HighWater() const {
    return settings_.size > kHeadroom ? settings_.size - kHeadroom : settings_.size / 2 + 1;
}

void ControlBuffer::Start(Clock::TimePoint now) {
    fill_ = 0;
    before_ = 0;
    drained_ = now;
    pausedUntil_ = now;
    received_ = 0;
    stopped_ = false;
    after_ = 0;
    held_ = false;
    carried_ = 0;
    report_ = {};
}

void ControlBuffer::Drain(Clock::TimePoint now) {
    // Nothing is taken out while the machine is at work.
    const Clock::TimePoint from = std::max(drained_, pausedUntil_);
    drained_ = std::max(drained_, now);
    if (now <= from) return;
    if (settings_.consumePerSecond <= 0) {
        fill_ = 0;
        return;
    }
    const double seconds = std::chrono::duration<double>(now - from).count();
    fill_ = std::max(0.0, fill_ - seconds * settings_.consumePerSecond);
}

void ControlBuffer::Arrived(Clock::TimePoint now) {
    Drain(now);
    fill_ += 1;
    ++received_;
    if (settings_.pauseFor.count() > 0 && received_ == settings_.pauseAfter) pausedUntil_ = now + settings_.pauseFor;
    if (fill_ > static_cast<double>(settings_.size)) report_.overrun = true;
    if (!stopped_) return;
    if (before_ > 0) {
        --before_;
        return;
    }
    if (carried_ > 0) {
        --carried_;
        return;
    }
    ++after_;
}

std::optional<std::uint8_t> ControlBuffer::Due(Clock::TimePoint now) {
    Drain(now);
    if (!stopped_ && fill_ >= static_cast<double>(HighWater())) {
        dc3Due_ = now;
        return kDc3;
    }
    if (stopped_ && fill_ <= static_cast<double>(LowWater()) && now >= pausedUntil_) return kDc1;
    return std::nullopt;
}

void ControlBuffer::Sent(std::uint8_t code, std::size_t alreadyIn) {
    if (code == kDc3) {
        stopped_ = true;
        after_ = 0;
        before_ = alreadyIn;
        held_ = false;
        carried_ = 0;
        ++report_.dc3s;
    } else if (code == kDc1 && stopped_) {
        stopped_ = false;
        Counted();
    }
}

// What came after a DC3 is judged once the line has been started again (or the program has
// ended): until the PC says it stopped, some of it may still turn out to have been on its way.
void ControlBuffer::Counted() {
    report_.afterDc3.push_back(after_);
    report_.mostAfterDc3 = std::max(report_.mostAfterDc3, after_);
    if (after_ > kAllowedAfterDc3) report_.overrun = true;
}

void ControlBuffer::Held(Clock::TimePoint now, double charactersPerSecond) {
    if (!stopped_ || held_) return;
    held_ = true;
    const double seconds = std::chrono::duration<double>(now - dc3Due_).count();
    carried_ = static_cast<std::size_t>(std::max(0.0, seconds * charactersPerSecond));
    const std::size_t counted = std::min(carried_, after_);
    after_ -= counted;
    carried_ -= counted;
}

std::optional<Clock::TimePoint> ControlBuffer::NextDue(Clock::TimePoint now) const {
    if (!stopped_) return std::nullopt;
    const Clock::TimePoint from = std::max({drained_, pausedUntil_, now});
    if (settings_.consumePerSecond <= 0) return from;
    const double excess = std::max(0.0, fill_ - static_cast<double>(LowWater()));
    return from + std::chrono::microseconds(static_cast<long long>(std::ceil(excess * 1e6 / settings_.consumePerSecond)));
}

FlowReport ControlBuffer::Finish() {
    if (stopped_) {
        Counted();
        stopped_ = false;
    }
    FlowReport out = std::move(report_);
    report_ = {};
    return out;
}

}  // namespace kald::ncsim
