#pragma once
// A file named from outside (a program to check, a machine's profiles), read in pieces only
// when it is a regular file: a FIFO whose writer never comes, a device that never ends
// (/dev/zero) or a directory would hold the command for ever or fill its memory.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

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

// The same for the file leaf in folder, and only when it lies there: a program's folder is
// the one place a request from outside (the web view, a control's PRG=) may read, so a
// symbolic link in it (to kald.toml, to /etc) is refused unread, as is a leaf that is no plain
// name. The folder itself may be a link. What the file was when it was opened goes to *st.
std::optional<ReadRefusal> ReadRegularFileIn(const std::string& folder, const std::string& leaf,
                                             const std::function<void(std::string_view)>& piece,
                                             struct stat* st = nullptr);

// The first `bytes` of leaf in folder (all of a shorter file) into *head, read as
// ReadRegularFileIn reads it; the rest is never read, so that a folder of long programs is
// looked over at the cost of their heads.
std::optional<ReadRefusal> ReadRegularHeadIn(const std::string& folder, const std::string& leaf, std::size_t bytes,
                                             std::string* head, struct stat* st = nullptr);

// Whether leaf is a regular file lying in folder, as ReadRegularFileIn would read it.
bool IsRegularFileIn(const std::string& folder, const std::string& leaf);

}  // namespace kald::host
