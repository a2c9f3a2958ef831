#pragma once
// The host's files as the machine's DOS keeps them: opened by host path, read and written
// through handles. Failures are the host's errno values; what they mean to the program is
// decided above the machine. The host implements it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kald::machine {

class HostFiles {
public:
    struct Opened {
        int handle = -1;
        int error = 0;  // errno; 0 when handle is valid
    };

    virtual ~HostFiles() = default;

    // An existing file for reading. A directory is refused with EISDIR; a file missing
    // because a directory on the way to it is missing gives ENOTDIR rather than ENOENT.
    virtual Opened OpenInput(const std::string& path) = 0;
    // A file for writing from its start, created when missing. An existing file keeps its
    // contents until Truncate.
    virtual Opened OpenOutput(const std::string& path) = 0;
    // New contents for a file: written beside it and put in its place by Close with commit
    // once they have reached the disk, so that the old contents stay whole until then. Only a
    // plain file can be replaced; a link is followed to the file it names.
    virtual Opened OpenReplacing(const std::string& path) = 0;

    // Bytes read, 0 at the end, or -errno.
    virtual long Read(int handle, char* data, std::size_t n) = 0;
    // Bytes written (0: no room was left), or -errno.
    virtual long Write(int handle, const char* data, std::size_t n) = 0;
    // Cuts the file to length 0; what cannot be cut (a device, a FIFO) is left as it is.
    // 0 or errno.
    virtual int Truncate(int handle) = 0;
    // Closes the handle. A replacement is put in place when commit is true and everything
    // went well, else given up. 0 or errno.
    virtual int Close(int handle, bool commit) = 0;
    // The size of a plain file, for what is told of a transfer; nullopt when unknown.
    virtual std::optional<std::uint64_t> Size(const std::string& /*path*/) { return std::nullopt; }
};

}  // namespace kald::machine
