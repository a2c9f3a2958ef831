#include "tools/ncsim/punch.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "tools/ncsim/parity.h"

namespace kald::ncsim {

std::vector<std::uint8_t> PunchStream(std::string_view text, const PunchLayout& layout) {
    const auto first = text.find('%');
    if (first == std::string_view::npos) throw PunchError("the program has no \"%\" to start it");
    const auto last = text.find('%', first + 1);
    if (last == std::string_view::npos) throw PunchError("the program has no \"%\" to end it");

    std::vector<std::uint8_t> out(layout.leader, kNul);
    out.reserve(layout.leader + (last - first + 1) + layout.trailer);
    // Line numbers only serve the error message; they count from the top of the file.
    auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(first), '\n');
    for (const char ch : text.substr(first, last - first + 1)) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b == kLf) ++line;
        if (b == kCr || b == kEof) continue;
        if (b & 0x80) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02Xh", b);
            throw PunchError("line " + std::to_string(line) + " holds the byte " + hex +
                             ", which is not a 7-bit character");
        }
        out.push_back(WithEvenParity(b));
    }
    out.insert(out.end(), layout.trailer, kNul);
    return out;
}

}  // namespace kald::ncsim
