#pragma once
// The PC-98 keyboard's scan codes, as the keyboard BIOS gives them in the high byte of a key
// word: the machine's key map produces them and the program's dialogs act on them.

#include <cstdint>

namespace kald::scan {

inline constexpr std::uint8_t Esc = 0x00;
inline constexpr std::uint8_t Bs = 0x0E;
inline constexpr std::uint8_t Tab = 0x0F;
inline constexpr std::uint8_t Return = 0x1C;
inline constexpr std::uint8_t C = 0x2B;
inline constexpr std::uint8_t Space = 0x34;
inline constexpr std::uint8_t Xfer = 0x35;
inline constexpr std::uint8_t RollUp = 0x36;
inline constexpr std::uint8_t RollDown = 0x37;
inline constexpr std::uint8_t Ins = 0x38;
inline constexpr std::uint8_t Del = 0x39;
inline constexpr std::uint8_t Up = 0x3A;
inline constexpr std::uint8_t Left = 0x3B;
inline constexpr std::uint8_t Right = 0x3C;
inline constexpr std::uint8_t Down = 0x3D;
inline constexpr std::uint8_t HomeClr = 0x3E;
inline constexpr std::uint8_t Help = 0x3F;
inline constexpr std::uint8_t Stop = 0x60;
inline constexpr std::uint8_t F1 = 0x62;  // to f-10 at 6Bh
// Characters that came from an input method rather than a key of the keyboard.
inline constexpr std::uint8_t None = 0xFF;

}  // namespace kald::scan
