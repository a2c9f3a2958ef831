#pragma once
// The host's file system for the machine's drives, through POSIX calls: a listing reads the
// directory once and looks at each entry once, relative to the open directory.

#include "pc98/host_drive.h"

namespace kald::host {

class PosixDrive final : public pc98::HostDrive {
public:
    std::optional<std::string> WorkingDirectory(std::string& why) override;
    std::optional<std::string> RealDirectory(const std::string& path, std::string& why) override;
    pc98::Presence Look(const std::string& path) override;
    std::vector<std::string> Names(const std::string& dir) override;
    std::optional<std::vector<pc98::HostEntry>> List(const std::string& dir) override;
    std::uint16_t Enter(const std::string& path) override;
};

}  // namespace kald::host
