#pragma once
// What the machine punches out when it sends a program to the PC.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kald::ncsim {

struct PunchLayout {
    std::size_t leader = 50;   // NULs before the first "%": feed the reader gets in step on
    std::size_t trailer = 50;  // NULs after the last "%"
    // Every N-th character between the two "%" goes out with its parity bit flipped, as a
    // damaged tape or line would bring it (0: none). The "%" themselves stay whole, so that the
    // PC still finds where the program begins and ends.
    std::size_t badParityEvery = 0;
};

// The text cannot be punched; what() says why, for the operator.
struct PunchError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The bytes on the line for a program held as plain text: the leader, the text from its first
// "%" to the next "%" inclusive with every character in even parity, then the trailer. CR and
// 1Ah are not characters of the tape (LF alone ends a block), so they are left out. Throws
// PunchError when the text has no "%" ... "%" or holds a byte that is not a 7-bit character
// between them.
std::vector<std::uint8_t> PunchStream(std::string_view text, const PunchLayout& layout = {});

// The bytes of a punch whose parity is wrong, and the blocks (from 1, the first "%" in block 1)
// they are on, ascending.
struct ParityFlips {
    std::size_t count = 0;
    std::vector<std::size_t> blocks;
};
ParityFlips FlipsIn(const std::vector<std::uint8_t>& stream);

}  // namespace kald::ncsim
