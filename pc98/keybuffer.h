#pragma once
// The keyboard BIOS buffer and the shift byte. Key data is the PC-98 word: scan code in the
// high byte, character code in the low byte; each entry remembers the shift byte it came with.

#include <cstdint>
#include <deque>
#include <optional>

namespace kald::pc98 {

// Shift byte bits.
namespace shift {
inline constexpr std::uint8_t Shift = 0x01;
inline constexpr std::uint8_t Caps = 0x02;
inline constexpr std::uint8_t Kana = 0x04;
inline constexpr std::uint8_t Grph = 0x08;
inline constexpr std::uint8_t Ctrl = 0x10;
}  // namespace shift

struct KeyPress {
    std::uint16_t data = 0;  // scan << 8 | character
    std::uint8_t shift = 0;
    std::uint8_t Scan() const { return static_cast<std::uint8_t>(data >> 8); }
    std::uint8_t Char() const { return static_cast<std::uint8_t>(data & 0xFF); }
};

class KeyBuffer {
public:
    // Larger than the PC-98's 16 entries, so that a pasted line is not cut short.
    static constexpr std::size_t kCapacity = 1024;

    // False when the buffer is full and the key is lost.
    bool Push(KeyPress key);
    std::optional<KeyPress> Pop();
    std::optional<KeyPress> Peek() const;
    // Takes the oldest key with this character code out of the buffer, wherever it stands;
    // the keys around it keep their order.
    bool TakeFirstChar(std::uint8_t ch);
    bool Empty() const { return keys_.empty(); }
    void Clear() { keys_.clear(); }

private:
    std::deque<KeyPress> keys_;
};

}  // namespace kald::pc98
