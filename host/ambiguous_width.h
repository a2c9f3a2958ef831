#pragma once

namespace kald::host {

// How the terminal draws the characters of Unicode's East Asian "ambiguous" width class (box
// drawing, blocks, many symbols and the Greek and Cyrillic letters): in one column, as most
// terminals do by default, or in two, as terminals set up for Japanese do.
enum class AmbiguousWidth { Narrow, Wide };

}  // namespace kald::host
