#include "pc98/vram.h"

#include <algorithm>

namespace kald::pc98 {

namespace {

struct BlankRow {
    std::array<std::uint16_t, kColumns> code;
    std::array<std::uint16_t, kColumns> attr;
};
constexpr BlankRow kBlank = [] {
    BlankRow b{};
    b.code.fill(0x20);
    b.attr.fill(attr::White);
    return b;
}();

}  // namespace

void TextVram::ClearRows(int first, int last) {
    for (int row = first; row <= last; ++row) {
        const int at = At(row, 1);
        std::copy(kBlank.code.begin(), kBlank.code.end(), code_.begin() + at);
        std::copy(kBlank.attr.begin(), kBlank.attr.end(), attr_.begin() + at);
    }
    TouchRows(first, last);
}

void TextVram::ScrollUp(int first, int last) {
    if (first == 1 && last == kWindowRows) {
        // The whole window: its first row's slot becomes the last row, blank. The other
        // rows' cells have not changed, only where they show.
        top_ = top_ + 1 == kWindowRows ? 0 : top_ + 1;
        ++scrolls_;
        ClearRows(last, last);
        return;
    }
    for (int row = first; row < last; ++row) {
        std::copy_n(code_.begin() + At(row + 1, 1), kColumns, code_.begin() + At(row, 1));
        std::copy_n(attr_.begin() + At(row + 1, 1), kColumns, attr_.begin() + At(row, 1));
    }
    ClearRows(last, last);
    TouchRows(first, last);
}

}  // namespace kald::pc98
