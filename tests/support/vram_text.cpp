/*
 * Turns screen cells back into bytes to compare with expected text, and builds such text.
 */
#include "support/vram_text.h"

#include <algorithm>

namespace kald::testing {

std::string RowBytes(const pc98::TextVram& v, int row, int from, int to) {
    std::string s;
    for (int col = from; col <= to; ++col) {
        std::uint16_t code = v.Code(row, col);
        // The left half already gave both bytes: code 82A0h adds 82h, then A0h.
        if (v.Attr(row, col) & pc98::attr::RightHalf) continue;
        if (code > 0xFF) s += static_cast<char>(code >> 8);
        s += static_cast<char>(code & 0xFF);
    }
    return s;
}

bool ShowsAt(const pc98::TextVram& v, int row, int col, std::string_view sjis) {
    // One column per byte; text running past the last column comes back short and does not match.
    const int last = std::min(pc98::kColumns, col + static_cast<int>(sjis.size()) - 1);
    return RowBytes(v, row, col, last).substr(0, sjis.size()) == sjis;
}

std::string Padded(std::string_view text, std::size_t n) {
    std::string out(text);
    // Longer text is cut to n.
    out.resize(n, ' ');
    return out;
}

std::string Times(std::string_view text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

}  // namespace kald::testing
