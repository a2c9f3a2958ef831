#pragma once
// The host's files for the machine's DOS: plain POSIX calls, with the atomic replacement of a
// file (new contents beside it, put in its place by a rename once they are on the disk).
// Refusals go to the machine as DOS's codes (dos_codes), and in the system's words as the
// last reason.

#include <map>
#include <string>

#include "host/dos_codes.h"
#include "pc98/host_files.h"

namespace kald::host {

class PosixFiles final : public pc98::HostFiles {
public:
    ~PosixFiles() override;  // gives up replacements still open

    Opened OpenInput(const std::string& path) override;
    Opened OpenOutput(const std::string& path) override;
    Opened OpenReplacing(const std::string& path) override;
    Moved Read(int handle, char* data, std::size_t n) override;
    Moved Write(int handle, const char* data, std::size_t n) override;
    std::uint16_t Truncate(int handle) override;
    std::uint16_t Close(int handle, bool commit) override;
    std::string LastReason() const override { return reason_; }
    std::optional<std::uint64_t> Size(const std::string& path) override;

private:
    Opened Refused(FileStep step, int error);
    // The opened descriptor, or a refusal that closes it when it is a terminal's.
    Opened Checked(int fd);
    std::uint16_t Failed(FileStep step, int error);

    struct Replacement {
        std::string temp;    // the new contents, until they take the target's place
        std::string target;  // the file they replace
    };
    std::map<int, Replacement> replacing_;
    std::string reason_;
};

}  // namespace kald::host
