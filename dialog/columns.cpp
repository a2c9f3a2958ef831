/*
 * Cuts Shift-JIS text to a number of columns at a character boundary, a byte to a column.
 */
#include "dialog/columns.h"

#include "base/sjis.h"

namespace kald::dialog {

std::string FitColumns(std::string_view text, std::size_t columns, bool pad) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t width = CharLength(text, end);
        if (end + width > columns) break;
        end += width;
    }
    std::string fitted(text.substr(0, end));
    // A double-byte character cut at the edge leaves its column as a space.
    if (pad) fitted.resize(columns, ' ');
    return fitted;
}

}  // namespace kald::dialog
