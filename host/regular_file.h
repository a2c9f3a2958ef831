#pragma once
// A file named from outside (a program to check, a machine's profiles), read in pieces only
// when it is a regular file: a FIFO whose writer never comes, a device that never ends
// (/dev/zero) or a directory would hold the command for ever or fill its memory.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kald::host {

struct ReadRefusal {
    std::uint16_t dosCode = 0;  // what DOS would have said of the open or the read
    std::string why;            // in one line, as the system says it
};

// Reads the file at path from start to end, handing each piece to `piece` as it comes; the
// opening never waits, and what is not a regular file is refused unread. A file of more than
// `most` bytes is refused before any of it is read. Nothing when it was read whole.
std::optional<ReadRefusal> ReadRegularFile(const std::string& path, const std::function<void(std::string_view)>& piece,
                                           std::optional<std::uint64_t> most = std::nullopt);

}  // namespace kald::host
