/*
 * Streams a program file through the checker, giving a report or an error status, and rebuilds a
 * host path as a DOS path one converted name at a time.
 */
#include "commands/program_file.h"

#include <filesystem>

#include "host/regular_file.h"
#include "pc98/drives.h"
#include "services/error_tables.h"

namespace kald::commands {

namespace fs = std::filesystem;

CheckedFile CheckProgramFile(const std::string& path, std::size_t maxBlock) {
    app::ProgramCheck check(maxBlock);
    const auto refused = host::ReadRegularFile(path, [&](std::string_view piece) { check.Feed(piece); });
    if (refused) return {std::nullopt, ErrorForDos(refused->dosCode), refused->why};
    return {check.Finish(), 0, {}};
}

std::optional<std::string> DosName(const std::string& hostPath) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(hostPath, ec).lexically_normal();
    if (ec) return std::nullopt;
    std::string dos = "A:";
    for (const fs::path& part : absolute.relative_path()) {
        // A trailing slash survives normalisation as an empty last part, which is no name to
        // convert: "/nc/" gives the parts "nc" and "".
        if (part.empty()) continue;
        const auto name = pc98::Drives::HostToDos(part.string());
        if (!name) return std::nullopt;
        dos += "\\" + *name;
    }
    return dos;
}

}  // namespace kald::commands
