/*
 * Codes text for the line and frames bytes as a send; the frame step adds no parity itself.
 */
#include "support/tape.h"

#include <bit>

namespace kald::testing {

std::string InEvenParity(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        // '1' (31h) has three bits set and becomes B1h; '0' (30h) has two and stays.
        if (std::popcount(b) % 2 != 0) b |= 0x80;
        out += static_cast<char>(b);
    }
    return out;
}

std::string Tape(std::string_view body) {
    const std::string nuls(100, '\0');
    return "\x12" + nuls + std::string(body) + nuls + "\x14";
}

}  // namespace kald::testing
