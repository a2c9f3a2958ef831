#pragma once
// The text screen the program draws on, as every layer counts it: 80 columns and 25 rows,
// positions from 1. Rows 1 to 24 are the window that scrolls; row 25 stays where it is.

namespace kald {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr int kWindowRows = 24;

}  // namespace kald
