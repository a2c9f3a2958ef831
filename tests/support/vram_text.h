#pragma once
// Reading the text VRAM back as the Shift-JIS bytes a row shows.

#include <string>

#include "platform/machine/vram.h"

namespace kald::testing {

// The bytes of row r from column `from` to `to`, double-byte characters once each.
inline std::string RowBytes(const machine::TextVram& v, int row, int from = 1, int to = machine::kColumns) {
    std::string s;
    for (int col = from; col <= to; ++col) {
        std::uint16_t code = v.Code(row, col);
        if (v.Attr(row, col) & machine::attr::RightHalf) continue;
        if (code > 0xFF) s += static_cast<char>(code >> 8);
        s += static_cast<char>(code & 0xFF);
    }
    return s;
}

}  // namespace kald::testing
