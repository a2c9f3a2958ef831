#pragma once
// Reading the text VRAM back as the Shift-JIS bytes a row shows.

#include <string>
#include <string_view>

#include "pc98/vram.h"

namespace kald::testing {

// The bytes of row r from column `from` to `to`, double-byte characters once each.
std::string RowBytes(const pc98::TextVram& v, int row, int from = 1, int to = pc98::kColumns);

// Whether the row shows these bytes from the column on.
bool ShowsAt(const pc98::TextVram& v, int row, int col, std::string_view sjis);

// The text padded with spaces (or cut) to n bytes, and the text n times.
std::string Padded(std::string_view text, std::size_t n);
std::string Times(std::string_view text, int n);

// The line-drawing characters of a box's frame, as Shift-JIS: its corners and edges.
inline const std::string kTl = "\x86\xAE", kT = "\x86\xA2", kTr = "\x86\xB4", kL = "\x86\xA4", kR = "\x86\xA5",
                         kBl = "\x86\xB7", kB = "\x86\xA3", kBr = "\x86\xBD";

}  // namespace kald::testing
