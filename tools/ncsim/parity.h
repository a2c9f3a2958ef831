#pragma once
// ISO tape code as the machine's side of the line sees it: 7-bit characters with an even
// parity bit in bit 7. The machine computes the bit for every character; it has no table.

#include <bit>
#include <cstdint>

namespace kald::ncsim {

// True when the byte, all 8 bits, has an even number of 1-bits: a correctly coded character.
constexpr bool HasEvenParity(std::uint8_t b) { return std::popcount(b) % 2 == 0; }

// The 7-bit character with bit 7 set or cleared so that the whole byte has even parity.
constexpr std::uint8_t WithEvenParity(std::uint8_t c) {
    const auto low = static_cast<std::uint8_t>(c & 0x7F);
    return std::popcount(low) % 2 == 0 ? low : static_cast<std::uint8_t>(low | 0x80);
}

inline constexpr std::uint8_t kNul = 0x00;
inline constexpr std::uint8_t kLf = 0x0A;
inline constexpr std::uint8_t kCr = 0x0D;
inline constexpr std::uint8_t kDc2 = 0x12;  // tape reader on: the PC starts a program
inline constexpr std::uint8_t kDc4 = 0x14;  // tape reader off: the PC's program is complete
inline constexpr std::uint8_t kEof = 0x1A;  // end mark of PC text files

}  // namespace kald::ncsim
