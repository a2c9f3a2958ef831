#pragma once
// The host's file system as the machine's drives see it, by absolute host path: where the
// process runs, directories made real, entered and listed. It answers in the machine's own
// terms (what an entry is to DOS, DOS's time, date and size, DOS's error codes) and says in
// words why it refused, for the operator. The host implements it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kald::pc98 {

// What an entry is to DOS. A link counts as what it leads to; Other is what DOS has no file
// for: a FIFO, a device, a socket, a link that leads nowhere or to one of those.
enum class EntryKind : std::uint8_t { Directory, File, Other };

struct HostEntry {
    std::string name;  // as the host spells it
    EntryKind kind = EntryKind::Other;
    std::uint16_t time = 0;  // DOS's forms (see dos::kFindTime); 0 when the host will not say
    std::uint16_t date = 0;
    std::uint32_t size = 0;  // files only; a larger file gives the largest size
};

// Whether a name is there, under exactly its own spelling.
enum class Presence { There, Missing, Unreachable };

class HostDrive {
public:
    virtual ~HostDrive() = default;

    // The directory the process runs in; nullopt, with why, when it cannot be named.
    virtual std::optional<std::string> WorkingDirectory(std::string& why) = 0;
    // The absolute path, links and "." and ".." taken apart, of an existing directory;
    // nullopt, with why, for anything else.
    virtual std::optional<std::string> RealDirectory(const std::string& path, std::string& why) = 0;
    // There: the name is there (a link that leads nowhere too). Missing: its directory is
    // there but holds no such name, so a name of another case may be looked for. Unreachable:
    // anything else (a directory on the way missing or closed).
    virtual Presence Look(const std::string& path) = 0;
    // The names a directory holds, but "." and ".."; nothing when it cannot be read.
    virtual std::vector<std::string> Names(const std::string& dir) = 0;
    // Every entry of a directory, "." and ".." included, in the order the host gives them,
    // each looked at once; nullopt when the directory cannot be read.
    virtual std::optional<std::vector<HostEntry>> List(const std::string& dir) = 0;
    // Whether the directory may become a current one: 0, dos::kAccessDenied when the host
    // denies it (it may not be searched), or dos::kPathNotFound (missing, not a directory).
    virtual std::uint16_t Enter(const std::string& path) = 0;
};

}  // namespace kald::pc98
