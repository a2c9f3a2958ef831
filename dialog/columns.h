#pragma once
// Texts fitted to a number of screen columns, as the dialogs print their names and paths.

#include <cstddef>
#include <string>
#include <string_view>

namespace kald::dialog {

// The text cut to at most `columns` bytes, never through a double-byte character (which
// would leave half a character on the screen); with pad, filled up with spaces to `columns`.
std::string FitColumns(std::string_view text, std::size_t columns, bool pad);

}  // namespace kald::dialog
