#include "program/tapecode.h"

#include <array>

namespace kald::app {

namespace {

// The characters that carry their parity bit on the line. Not every odd-count code is
// here, and those that are missing travel unchanged both ways, as the NC expects.
constexpr std::uint8_t kPlainCodes[] = {
    '1', '2', '4', '7', '8', 'C', 'E', 'F', 'I', 'J', 'L', 'O', 'Q', 'R', 'T', 'W',
    'X', 0x7F, 0x08, 0x0D, ' ', '%', ')', '/', '#', '&', '*', ',', ';', '=', '>', '@',
};

struct Tables {
    std::array<std::uint8_t, 256> tx{};
    std::array<std::uint8_t, 256> rx{};
};

constexpr Tables BuildTables() {
    Tables t;
    for (int b = 0; b < 256; ++b) t.tx[b] = t.rx[b] = static_cast<std::uint8_t>(b);
    for (std::uint8_t plain : kPlainCodes) {
        auto line = static_cast<std::uint8_t>(plain | 0x80);
        t.tx[plain] = line;
        t.rx[line] = plain;
    }
    // Some NCs punch "O" of a program number as ":"; it is stored as the "O" it stands for.
    t.rx[':'] = 'O';
    return t;
}

constexpr Tables kTables = BuildTables();

}  // namespace

std::uint8_t TxTapeCode(std::uint8_t b) { return kTables.tx[b]; }
std::uint8_t RxTapeCode(std::uint8_t b) { return kTables.rx[b]; }

}  // namespace kald::app
