#pragma once
// Terminal keys as the PC-98 keyboard would have produced them: scan code, character code
// and shift byte. The table of which terminal key plays which PC-98 key lives here.

#include <cstdint>
#include <vector>

#include "base/scan_codes.h"
#include "pc98/host_key.h"
#include "pc98/keybuffer.h"

namespace kald::pc98 {

// The scan codes are the keyboard's own vocabulary, shared with the program.
namespace scan = ::kald::scan;

struct MappedKey {
    KeyPress press;
    bool stop = false;  // the STOP key: a break request, never a key in the buffer
};

std::vector<MappedKey> MapHostKey(const HostKey& key);

}  // namespace kald::pc98
