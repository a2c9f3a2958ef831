#pragma once
// The host's files for the machine's DOS: plain POSIX calls, with the atomic replacement of a
// file (new contents beside it, put in its place by a rename once they are on the disk).

#include <map>
#include <string>

#include "platform/machine/host_files.h"

namespace kald::host {

class PosixFiles final : public machine::HostFiles {
public:
    ~PosixFiles() override;  // gives up replacements still open

    Opened OpenInput(const std::string& path) override;
    Opened OpenOutput(const std::string& path) override;
    Opened OpenReplacing(const std::string& path) override;
    long Read(int handle, char* data, std::size_t n) override;
    long Write(int handle, const char* data, std::size_t n) override;
    int Truncate(int handle) override;
    int Close(int handle, bool commit) override;
    std::optional<std::uint64_t> Size(const std::string& path) override;

private:
    struct Replacement {
        std::string temp;    // the new contents, until they take the target's place
        std::string target;  // the file they replace
    };
    std::map<int, Replacement> replacing_;
};

}  // namespace kald::host
