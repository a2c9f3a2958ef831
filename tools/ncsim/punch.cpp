/*
 * Codes a program as the bytes of a punch, and finds the bytes of wrong parity in such a stream.
 * PunchStream looks for both "%" before it builds anything, then codes what they enclose in one
 * pass. FlipsIn goes by the bytes alone.
 */
#include "tools/ncsim/punch.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "tools/ncsim/parity.h"

namespace kald::ncsim {

std::vector<std::uint8_t> PunchStream(std::string_view text, const PunchLayout& layout) {
    const auto first = text.find('%');
    if (first == std::string_view::npos) throw PunchError("the program has no \"%\" to start it");
    const auto last = text.find('%', first + 1);
    if (last == std::string_view::npos) throw PunchError("the program has no \"%\" to end it");

    std::vector<std::uint8_t> out(layout.leader, kNul);
    // An upper bound, since CR and 1Ah are skipped below.
    out.reserve(layout.leader + (last - first + 1) + layout.trailer);
    // Line numbers only serve the error message; they count from the top of the file.
    auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(first), '\n');
    std::size_t inner = 0;  // characters punched between the two "%"
    for (std::size_t i = first; i <= last; ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b == kLf) ++line;
        if (b == kCr || b == kEof) continue;
        if (b & 0x80) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02Xh", b);
            throw PunchError("line " + std::to_string(line) + " holds the byte " + hex +
                             ", which is not a 7-bit character");
        }
        std::uint8_t punched = WithEvenParity(b);
        // The tests before ++inner keep both "%" out of the count and 0 out of the modulo. With 3,
        // the 3rd, 6th and 9th characters are flipped, LF counted but CR and 1Ah not.
        if (i != first && i != last && layout.badParityEvery != 0 && ++inner % layout.badParityEvery == 0)
            punched ^= 0x80;
        out.push_back(punched);
    }
    out.insert(out.end(), layout.trailer, kNul);
    return out;
}

}  // namespace kald::ncsim

namespace kald::ncsim {

ParityFlips FlipsIn(const std::vector<std::uint8_t>& stream) {
    ParityFlips flips;
    std::size_t block = 1;
    for (const std::uint8_t b : stream) {
        if (!HasEvenParity(b)) {
            ++flips.count;
            // Block numbers never fall, so a look at the last entry keeps each listed once.
            if (flips.blocks.empty() || flips.blocks.back() != block) flips.blocks.push_back(block);
        }
        if (b == kLf) ++block;
    }
    return flips;
}

}  // namespace kald::ncsim
