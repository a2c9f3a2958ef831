#pragma once
// Output kept to a line's speed where nothing on the way does that itself (a pseudo-terminal,
// a device server's connection): what was handed over counts as on the wire until the line's
// rate has carried it, and no more than the lead may be on it at once. The same figure tells
// when the last character handed over can have left the far end of the line.

#include <cstddef>

#include "base/clock.h"

namespace kald {

class LinePace {
public:
    LinePace() = default;
    // characters a second the line carries; lead: how many may be handed over ahead of it.
    LinePace(double charactersPerSecond, double lead, Clock::TimePoint now)
        : perSecond_(charactersPerSecond > 0 ? charactersPerSecond : 1), lead_(lead), clear_(now) {}

    // How many characters may be handed over now.
    std::size_t Allowance(Clock::TimePoint now) const;
    // n characters were handed over.
    void Took(std::size_t n, Clock::TimePoint now);
    // When want more (at most the lead) may be handed over: now, if they may already.
    Clock::TimePoint When(std::size_t want, Clock::TimePoint now) const;
    // The characters handed over that the line cannot yet have carried.
    std::size_t Carrying(Clock::TimePoint now) const { return Carrying(perSecond_, clear_, now); }
    // The moment the line has carried all it was handed: what another thread reads to tell
    // what is still on the line, with the figure below.
    Clock::TimePoint Clear() const { return clear_; }
    static std::size_t Carrying(double perSecond, Clock::TimePoint clear, Clock::TimePoint now);
    double PerSecond() const { return perSecond_; }

private:
    double Backlog(Clock::TimePoint now) const;

    double perSecond_ = 1;
    double lead_ = 0;
    Clock::TimePoint clear_{};
};

}  // namespace kald
