#include "services/step.h"

#include <string_view>

namespace kald {

StepAddress AddressOf(const Site& site) {
    std::string_view file = site.file_name();
    if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    // FNV-1a folded to 16 bits: the same file always gives the same segment, whatever
    // the directory the program was built in.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : file) hash = (hash ^ c) * 16777619u;
    return {static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF)),
            static_cast<std::uint16_t>(site.line())};
}

}  // namespace kald
