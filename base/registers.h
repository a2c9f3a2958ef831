#pragma once
// The processor's registers as a software interrupt takes and leaves them: the record that the
// program loads before an interrupt call and reads after it, and the machine's handlers read
// and answer in.

#include <cstdint>

namespace kald {

struct Registers {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, flags = 0;
};

// A segment of -1 leaves that segment register as it is: DS is then the program's own data
// segment (the only one the machine has, see DataSegment), and ES the same.
struct RegistersX : Registers {
    std::int32_t ds = -1, es = -1;
};

namespace flag {
inline constexpr std::uint16_t Carry = 0x0001;  // DOS sets it on failure
inline constexpr std::uint16_t Zero = 0x0040;
}  // namespace flag

constexpr std::uint8_t High(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }
constexpr std::uint8_t Low(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }
constexpr void SetHigh(std::uint16_t& word, std::uint8_t byte) {
    word = static_cast<std::uint16_t>((word & 0x00FF) | (byte << 8));
}
constexpr void SetLow(std::uint16_t& word, std::uint8_t byte) { word = static_cast<std::uint16_t>((word & 0xFF00) | byte); }

inline std::uint8_t AH(const Registers& r) { return High(r.ax); }
inline std::uint8_t AL(const Registers& r) { return Low(r.ax); }
inline std::uint8_t BH(const Registers& r) { return High(r.bx); }
inline std::uint8_t BL(const Registers& r) { return Low(r.bx); }
inline std::uint8_t DL(const Registers& r) { return Low(r.dx); }
inline void SetAH(Registers& r, std::uint8_t v) { SetHigh(r.ax, v); }
inline void SetAL(Registers& r, std::uint8_t v) { SetLow(r.ax, v); }
inline void SetBH(Registers& r, std::uint8_t v) { SetHigh(r.bx, v); }
inline void SetBL(Registers& r, std::uint8_t v) { SetLow(r.bx, v); }
inline void SetDL(Registers& r, std::uint8_t v) { SetLow(r.dx, v); }

inline bool Carry(const Registers& r) { return (r.flags & flag::Carry) != 0; }
inline void SetCarry(Registers& r, bool on) {
    r.flags = static_cast<std::uint16_t>(on ? (r.flags | flag::Carry) : (r.flags & ~flag::Carry));
}

}  // namespace kald
