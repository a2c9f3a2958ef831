#pragma once
// Shift-JIS texts: the program's own texts are written in UTF-8 in the source and used as
// Shift-JIS bytes, exactly as the screen and the files carry them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kald {

// The Shift-JIS bytes of a UTF-8 text written in the program (every such text converts;
// a text that does not is a fault of the program and stops it at once).
std::string SJ(std::string_view utf8);

// A byte that starts a double-byte character.
constexpr bool IsLeadByte(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// A byte that may end a double-byte character.
constexpr bool IsTrailByte(std::uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// The bytes of the character at `at` in a text: a lead byte takes the byte after it, whatever
// that is, as the screen pairs them; a lead byte at the end stands alone.
constexpr std::size_t CharLength(std::string_view text, std::size_t at) {
    return IsLeadByte(static_cast<std::uint8_t>(text[at])) && at + 1 < text.size() ? 2 : 1;
}

}  // namespace kald
