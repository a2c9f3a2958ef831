#pragma once
// What an NC control may reject in a program before it is sent, each finding with its line
// and column, and what the send will leave out of it (carriage returns and spaces).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kald::app {

struct Finding {
    std::size_t line = 1;    // from 1; a line ends with LF
    std::size_t column = 1;  // from 1, in bytes
    std::string what;        // one line, plain ASCII
};

struct CheckReport {
    std::vector<Finding> findings;    // in the order of the text
    std::size_t carriageReturns = 0;  // left out by the send
    std::size_t spaces = 0;           // left out by the send
    std::size_t blocks = 0;           // lines ended by LF in what is sent
    std::size_t bytesSent = 0;        // the bytes the send reads: up to the end or the first 1Ah
};

inline constexpr std::size_t kDefaultMaxBlock = 256;

// The program text as the file holds it. A block counts the characters the tape carries of a
// line: neither CR, nor spaces, nor its LF.
CheckReport CheckProgram(std::string_view text, std::size_t maxBlock = kDefaultMaxBlock);

}  // namespace kald::app
