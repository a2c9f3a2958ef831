#pragma once
// Reading the text VRAM back as the Shift-JIS bytes a row shows.

#include <string>
#include <string_view>

#include "platform/machine/vram.h"

namespace kald::testing {

// The bytes of row r from column `from` to `to`, double-byte characters once each.
std::string RowBytes(const machine::TextVram& v, int row, int from = 1, int to = machine::kColumns);

// Whether the row shows these bytes from the column on.
bool ShowsAt(const machine::TextVram& v, int row, int col, std::string_view sjis);

}  // namespace kald::testing
