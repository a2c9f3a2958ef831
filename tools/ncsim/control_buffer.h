#pragma once
// A control's tape buffer under XON/XOFF: the program comes into it from the line and is
// taken out at the rate the control works it (drip feed); when it is nearly full the control
// sends DC3, when it has room again DC1. A control takes only a few characters after its DC3:
// more than kAllowedAfterDc3 is an overrun, and the program is lost.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/clock.h"

namespace kald::ncsim {

inline constexpr std::uint8_t kDc1 = 0x11;  // resume
inline constexpr std::uint8_t kDc3 = 0x13;  // stop

struct BufferSettings {
    std::size_t size = 256;      // characters the control holds
    int consumePerSecond = 0;    // characters it takes out a second; 0: as fast as they come
    std::size_t pauseAfter = 0;  // after this many characters of a program it stops taking any...
    std::chrono::milliseconds pauseFor{0};  // ...for this long (the machine at work); 0: never
};

// What the buffer made of one program.
struct FlowReport {
    std::size_t dc3s = 0;
    std::vector<std::size_t> afterDc3;  // characters that came after each DC3, before its DC1
    std::size_t mostAfterDc3 = 0;
    bool overrun = false;        // more than kAllowedAfterDc3 after a DC3, or the buffer overflowed
};

class ControlBuffer {
public:
    static constexpr std::size_t kAllowedAfterDc3 = 10;

    explicit ControlBuffer(BufferSettings settings);

    // A program starts: the buffer is empty and nothing is stopped.
    void Start(Clock::TimePoint now);
    // A character came in.
    void Arrived(Clock::TimePoint now);
    // The code the control must send now, if any: DC3 once the buffer is nearly full, DC1
    // once it has emptied to half. Call Sent when it has gone out; alreadyIn: characters that
    // had come in before it went out but are still to be read, which do not count as after it.
    std::optional<std::uint8_t> Due(Clock::TimePoint now);
    void Sent(std::uint8_t code, std::size_t alreadyIn = 0);
    // The PC has stopped its output for the last DC3, as a pseudo-terminal's master learns:
    // what the line's speed carries from the moment the DC3 was due until then was handed
    // over before the PC could act on it, as characters already on a wire are, and does not
    // count as after it. What counts is how far the PC ran ahead of its line.
    void Held(Clock::TimePoint now, double charactersPerSecond);
    // When Due may next have something to send on its own (a DC1 as the buffer empties).
    std::optional<Clock::TimePoint> NextDue(Clock::TimePoint now) const;
    // The program has ended (DC4, or the line closed): what happened, and back to waiting.
    FlowReport Finish();
    bool Stopped() const { return stopped_; }

private:
    void Drain(Clock::TimePoint now);
    void Counted();
    std::size_t HighWater() const;
    std::size_t LowWater() const { return settings_.size / 2; }

    BufferSettings settings_;
    double fill_ = 0;
    Clock::TimePoint drained_{};
    Clock::TimePoint pausedUntil_{};
    std::size_t received_ = 0;
    bool stopped_ = false;   // DC3 has gone out, DC1 not yet
    std::size_t after_ = 0;  // characters since that DC3
    std::size_t before_ = 0;  // characters still to come that were in before it
    Clock::TimePoint dc3Due_{};  // when the last DC3 was found due
    bool held_ = false;          // the PC has said it stopped for it
    std::size_t carried_ = 0;    // of the characters still to come, those the line carried before then
    FlowReport report_;
};

}  // namespace kald::ncsim
