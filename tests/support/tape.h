#pragma once
// The line as the NC's end sees it: text in the line's code, and the frame of a send.

#include <string>
#include <string_view>

namespace kald::testing {

// The bytes the NC puts on the line for text: ISO code, even parity in bit 7.
std::string InEvenParity(std::string_view text);

// What a send puts on the line for the tape's bytes: DC2 and 100 NULs before, 100 NULs and
// DC4 after.
std::string Tape(std::string_view body);

}  // namespace kald::testing
