#pragma once
// The frame of a dialog or list: PC-98 line-drawing characters, thin on the top and left,
// heavy on the bottom and right, with the inside blanked.

#include "services/console.h"
#include "util/rect.h"

namespace kald::util {

// Draws in the colour the caller has set. Each row is 2n + 4 columns wide with
// n = (right - left - 2) / 2, so an even right - left draws one column past right; a
// rectangle of one row still gets two (top and top + 1).
void DrawBox(Console& console, const Rect& rect);

}  // namespace kald::util
