#pragma once
// The machine's program memory: one file per program received, never overwritten.

#include <filesystem>
#include <string_view>

namespace kald::ncsim {

// Writes the program to the folder as RECVnnnn.NC, numbered one above the highest number
// already there (RECV0001.NC in an empty folder), and returns its path. Throws
// std::system_error when the folder cannot take it.
std::filesystem::path StoreProgram(const std::filesystem::path& folder, std::string_view program);

}  // namespace kald::ncsim
