#pragma once
// ISO tape code with even parity in bit 7, as the NC speaks it: plain code in files, line
// code on the wire.

#include <bit>
#include <cstdint>

namespace kald::app {

// Codes the transfers treat apart from the conversion.
inline constexpr std::uint8_t kPercentLineCode = 0xA5;  // "%": where a program starts and ends
inline constexpr std::uint8_t kCrLineCode = 0x8D;       // CR: no part of a block on the tape
inline constexpr std::uint8_t kSpaceLineCode = 0xA0;
inline constexpr std::uint8_t kEndOfBlock = 0x0A;       // LF, even already: the same both ways
inline constexpr std::uint8_t kPlainSpace = 0x20;

// Whether a byte off the line is whole: ISO code keeps an even number of 1-bits in every byte.
constexpr bool HasEvenParity(std::uint8_t b) { return std::popcount(b) % 2 == 0; }

// Plain code read from a file to the byte sent.
std::uint8_t TxTapeCode(std::uint8_t b);
// A byte received to the plain code stored.
std::uint8_t RxTapeCode(std::uint8_t b);

}  // namespace kald::app
