#pragma once
// ISO tape code with even parity in bit 7, as the NC speaks it: plain code in files, line
// code on the wire.

#include <cstdint>

namespace kald::app {

// Plain code read from a file to the byte sent.
std::uint8_t TxTapeCode(std::uint8_t b);
// A byte received to the plain code stored.
std::uint8_t RxTapeCode(std::uint8_t b);

}  // namespace kald::app
