#pragma once
// The host's files as the machine's DOS keeps them: opened by host path, read and written
// through handles. A refusal is the DOS error code of the step that met it; the host keeps
// its own words for the last one, for the operator. The host implements it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kald::pc98 {

class HostFiles {
public:
    struct Opened {
        int handle = -1;
        std::uint16_t error = 0;  // a DOS error code; 0 when handle is valid
    };
    // What a read or a write moved.
    struct Moved {
        long count = 0;           // bytes; a read's 0 is the end, a write's 0 a full disk
        std::uint16_t error = 0;  // a DOS error code; 0 when count holds
        // Nothing can move before this descriptor is ready (readable for a read, writable
        // for a write); -1 when nothing waits. A FIFO whose writer is silent, say: the
        // caller waits for it in the machine's one wait, and tries again.
        int waitOn = -1;
    };

    virtual ~HostFiles() = default;

    // An existing file for reading. A directory is refused with dos::kAccessDenied; a file
    // missing because a directory on the way to it is missing gives dos::kPathNotFound
    // rather than dos::kFileNotFound. Opening never waits, and nor do reads and writes.
    virtual Opened OpenInput(const std::string& path) = 0;
    // A file for writing from its start, created when missing. An existing file keeps its
    // contents until Truncate.
    virtual Opened OpenOutput(const std::string& path) = 0;
    // New contents for a file: written beside it and put in its place by Close with commit
    // once they have reached the disk, so that the old contents stay whole until then. Only a
    // plain file can be replaced; a link is followed to the file it names.
    virtual Opened OpenReplacing(const std::string& path) = 0;

    virtual Moved Read(int handle, char* data, std::size_t n) = 0;
    virtual Moved Write(int handle, const char* data, std::size_t n) = 0;
    // Cuts the file to length 0; what cannot be cut (a device, a FIFO) is left as it is.
    // 0 or a DOS error code.
    virtual std::uint16_t Truncate(int handle) = 0;
    // Closes the handle. A replacement is put in place when commit is true and everything
    // went well, else given up. 0 or a DOS error code.
    virtual std::uint16_t Close(int handle, bool commit) = 0;
    // The size of a plain file, for what is told of a transfer; nullopt when unknown.
    virtual std::optional<std::uint64_t> Size(const std::string& /*path*/) { return std::nullopt; }

    // What the host said of its last refusal, in its own words.
    virtual std::string LastReason() const = 0;
};

}  // namespace kald::pc98
