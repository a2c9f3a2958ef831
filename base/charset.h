#pragma once
// Conversions between the machine's Shift-JIS (code page 932) and the host's UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace kald {

// Whole-text conversions; nullopt when any part has no counterpart, so a name that cannot
// make the trip is never turned into some other name.
std::optional<std::string> Utf8ToSjis(std::string_view utf8);
std::optional<std::string> SjisToUtf8(std::string_view sjis);

// One double-byte code (lead << 8 | trail) or one single byte as a Unicode code point;
// 0 when code page 932 has no character for it.
char32_t SjisCodeToUnicode(unsigned code);

}  // namespace kald
