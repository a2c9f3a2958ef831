#pragma once
// Line speeds in bit/s and the termios codes that stand for them.

#include <termios.h>

#include <optional>
#include <span>

namespace kald::ncsim {

// The speeds a line can be set to, ascending.
std::span<const int> LineSpeeds();
// The termios code of a speed; nullopt when the speed is not one of LineSpeeds().
std::optional<speed_t> SpeedCode(int bitsPerSecond);
// The speed a termios code stands for; 0 for B0 or a code not in LineSpeeds().
int SpeedOf(speed_t code);

// A character takes 10 bits on the line: start bit, 8 data bits, stop bit.
inline constexpr int kBitsPerByte = 10;

}  // namespace kald::ncsim
