#pragma once
// Where the program stands when a service fails: the error report names it as the
// "address" of the failing step, so every service the program calls takes the call site.

#include <cstdint>
#include <source_location>

namespace kald {

using Site = std::source_location;

struct StepAddress {
    std::uint16_t segment = 0;  // which source file of the program (a stable hash of its name)
    std::uint16_t offset = 0;   // the line within it
};

StepAddress AddressOf(const Site& site);

}  // namespace kald
