#pragma once
// The screen under a dialog, saved from the text VRAM and put back word by word: character
// codes, then attributes, of rows top..bottom and columns left - 1..right + 2 (one column to
// the left and two to the right, so that a frame one column wider than its rectangle and a
// double-byte character cut by the edge come back whole).

#include <cstdint>
#include <vector>

#include "services/memory.h"
#include "util/rect.h"

namespace kald::util {

// The words the save takes: 2 * rows * (columns + 3), in 16-bit signed arithmetic.
std::int16_t ScreenSaveSize(const Rect& rect);

// The buffer holds at least ScreenSaveSize words.
void ScreenSave(const Memory& memory, const Rect& rect, std::vector<std::uint16_t>& buffer);
void ScreenRestore(Memory& memory, const Rect& rect, const std::vector<std::uint16_t>& buffer);

}  // namespace kald::util
