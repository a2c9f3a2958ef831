// Whatever a punch begins with, the name it is shown by while it comes: once its number is
// known it stays known as more comes, and it is the number the whole punch is filed by.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "expect.h"
#include "serve/filing.h"

using kald::fuzz::Expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view tape(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> decided;
    // It can be decided only where a block ends, and at the end of what has come.
    for (std::size_t at = 0; at <= tape.size(); ++at) {
        if (at != tape.size() && tape[at] != '\n') continue;
        const std::size_t end = at == tape.size() ? at : at + 1;
        const auto number = kald::serve::PunchNumber(tape.substr(0, end));
        if (decided) Expect(number == decided, "a number once known to stay as more of the punch comes");
        else decided = number;
    }
    if (decided) {
        const auto pieces = kald::serve::SplitPrograms(tape);
        Expect(!pieces.empty() && pieces.front().number == *decided, "the number shown to be the one filed by");
    }
    return 0;
}
