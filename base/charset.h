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

// The length of the UTF-8 character that s begins with, 0 when it begins with none. The one
// reading of UTF-8 there is: the messages, the journal and the web view all go by it.
std::size_t Utf8Length(std::string_view s);
bool IsUtf8(std::string_view s);

// A text for a message on the operator's terminal: valid UTF-8 stays, every control
// character and every byte that is no part of a UTF-8 character becomes \xNN, so that nothing
// from outside (a file's name, a typed option) can reach the terminal as a command or break
// the message's one line.
std::string ForTerminal(std::string_view utf8);
// The same for a Shift-JIS text (a DOS name as the program gave it).
std::string SjisForTerminal(std::string_view sjis);

}  // namespace kald
