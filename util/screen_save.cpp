/*
 * Copies text VRAM cells to a word buffer and back through one shared walk, so a restore needs the
 * rectangle of its save.
 */
#include "util/screen_save.h"

namespace kald::util {

namespace {

// A row is 80 two-byte cells: row 2, column 3 gives 160 + 4 = 164.
std::uint16_t CellOffset(int row, int col) { return static_cast<std::uint16_t>((row - 1) * 160 + (col - 1) * 2); }

// Every cell of the save area, plane by plane, in the order the buffer holds them.
template <class Visit>
void ForEachCell(const Rect& rect, Visit visit) {
    // Runs on across both segments, so the attributes start halfway through the saved words.
    std::size_t word = 0;
    for (std::uint16_t segment : {kTextCodeSegment, kTextAttributeSegment})
        for (int row = rect.top; row <= rect.bottom; ++row)
            for (int col = rect.left - 1; col <= rect.right + 2; ++col) visit(segment, CellOffset(row, col), word++);
}

}  // namespace

std::int16_t ScreenSaveSize(const Rect& rect) {
    // Rows 1..2 and columns 1..10 give 2 * 2 * 13 = 52.
    return static_cast<std::int16_t>(2 * (rect.bottom - rect.top + 1) * (rect.right - rect.left + 4));
}

void ScreenSave(const Memory& memory, const Rect& rect, std::vector<std::uint16_t>& buffer) {
    ForEachCell(rect, [&](std::uint16_t segment, std::uint16_t offset, std::size_t word) {
        // at() throws on a short buffer; nothing here enlarges it.
        buffer.at(word) = memory.PeekWord(segment, offset);
    });
}

void ScreenRestore(Memory& memory, const Rect& rect, const std::vector<std::uint16_t>& buffer) {
    ForEachCell(rect, [&](std::uint16_t segment, std::uint16_t offset, std::size_t word) {
        memory.PokeWord(segment, offset, buffer.at(word));
    });
}

}  // namespace kald::util
