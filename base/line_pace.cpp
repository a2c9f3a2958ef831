/*
 * Holds the backlog as one moment, when the line will have carried everything; Took moves it on
 * and the rest measure from it.
 */
#include "base/line_pace.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kald {

double LinePace::Backlog(Clock::TimePoint now) const {
    if (clear_ <= now) return 0;
    return std::chrono::duration<double>(clear_ - now).count() * perSecond_;
}

std::size_t LinePace::Allowance(Clock::TimePoint now) const {
    const double room = lead_ - Backlog(now);
    return room >= 1 ? static_cast<std::size_t>(room) : 0;
}

void LinePace::Took(std::size_t n, Clock::TimePoint now) {
    if (n == 0) return;
    const auto carried = std::chrono::duration<double>(static_cast<double>(n) / perSecond_);
    // Counting from now after an idle spell gives no credit for unused time.
    clear_ = std::max(clear_, now) + std::chrono::ceil<Clock::Duration>(carried);
}

Clock::TimePoint LinePace::When(std::size_t want, Clock::TimePoint now) const {
    const double room = lead_ - static_cast<double>(std::min<double>(static_cast<double>(want), lead_));
    // Rounded down so as not to be early: lead 16, want 4 at 1000/s gives about 12 ms before
    // clear_.
    const auto ahead = std::chrono::floor<Clock::Duration>(std::chrono::duration<double>(room / perSecond_));
    return std::max(now, clear_ - ahead);
}

std::size_t LinePace::Carrying(double perSecond, Clock::TimePoint clear, Clock::TimePoint now) {
    if (clear <= now) return 0;
    // Without the subtraction, rounding noise could count one character too many.
    return static_cast<std::size_t>(std::ceil(std::chrono::duration<double>(clear - now).count() * perSecond - 1e-6));
}

}  // namespace kald
