#pragma once
// Programs and bytes as tests hand them to a line: a program file of a size, every byte value,
// and what a command prints.

#include <cstddef>
#include <string>

namespace kald::testing {

// A program of about the size given, as its file holds it (CR LF, between its two "%"), its
// first block the number and comment given.
std::string Program(std::size_t bytes, const std::string& first = "O0100 (DRIP FEED)");

// The 256 byte values, 00h to FFh, in order.
std::string AllByteValues();

// What a command of the shell prints on its standard output.
std::string Output(const std::string& command);

}  // namespace kald::testing
