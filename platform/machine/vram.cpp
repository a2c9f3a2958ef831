/*
 * Clears and scrolls bands of rows, both end rows included, in the parallel code and attribute
 * arrays, marking the rows as touched.
 */
#include "platform/machine/vram.h"

#include <algorithm>

namespace kald::machine {

void TextVram::ClearRows(int first, int last) {
    std::fill(code_.begin() + Index(first, 1), code_.begin() + Index(last, 1) + kColumns, 0x20);
    std::fill(attr_.begin() + Index(first, 1), attr_.begin() + Index(last, 1) + kColumns, attr::White);
    TouchRows(first, last);
}

void TextVram::ScrollUp(int first, int last) {
    // Copying forward to a lower place keeps the overlap intact; a one-row band copies nothing.
    std::copy(code_.begin() + Index(first + 1, 1), code_.begin() + Index(last, 1) + kColumns,
              code_.begin() + Index(first, 1));
    std::copy(attr_.begin() + Index(first + 1, 1), attr_.begin() + Index(last, 1) + kColumns,
              attr_.begin() + Index(first, 1));
    ClearRows(last, last);
    TouchRows(first, last);
}

}  // namespace kald::machine
