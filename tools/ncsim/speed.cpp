/*
 * Translates between line speeds in bit/s and termios codes. Both lookups scan one table, and the
 * published list of speeds is derived from it, so the three agree.
 */
#include "tools/ncsim/speed.h"

#include <array>
#include <utility>

namespace kald::ncsim {
namespace {

constexpr std::array<std::pair<int, speed_t>, 17> kSpeeds{{
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
    {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
}};

// Filled at compile time from kSpeeds in its order, so the table's rows must stay ascending for
// LineSpeeds() to be so.
constexpr auto kBitsPerSecond = [] {
    std::array<int, kSpeeds.size()> out{};
    for (std::size_t i = 0; i < kSpeeds.size(); ++i) out[i] = kSpeeds[i].first;
    return out;
}();

}  // namespace

std::span<const int> LineSpeeds() { return kBitsPerSecond; }

std::optional<speed_t> SpeedCode(int bitsPerSecond) {
    for (const auto& [bps, code] : kSpeeds)
        if (bps == bitsPerSecond) return code;
    return std::nullopt;
}

int SpeedOf(speed_t code) {
    for (const auto& [bps, c] : kSpeeds)
        if (c == code) return bps;
    return 0;
}

}  // namespace kald::ncsim
