/*
 * Gives the subcommands a host file's bytes, or a status and a reason, and separately the DOS
 * spelling of a host path. Filesystem errors come back in the result: an empty optional marks the
 * failure.
 */
#include "app/commands/program_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pc98/drives.h"

namespace kald::commands {

namespace fs = std::filesystem;

ProgramFile ReadProgramFile(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return {std::nullopt, 53, ec ? ec.message() : "No such file or directory"};
    if (!fs::is_regular_file(status)) return {std::nullopt, 75, "not a regular file"};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {std::nullopt, 75, std::strerror(errno)};
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return {std::nullopt, 75, std::strerror(errno)};
    return {std::move(text), 0, {}};
}

std::optional<std::string> DosName(const std::string& hostPath) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(hostPath, ec).lexically_normal();
    if (ec) return std::nullopt;
    std::string dos = "A:";
    for (const fs::path& part : absolute.relative_path()) {
        // A trailing slash survives normalizing as an empty last component. Skipped, it adds no
        // backslash: /nc/ gives two parts, "nc" and "", and the result has one name after A:.
        if (part.empty()) continue;
        const auto name = pc98::Drives::HostToDos(part.string());
        if (!name) return std::nullopt;
        dos += "\\" + *name;
    }
    return dos;
}

}  // namespace kald::commands
