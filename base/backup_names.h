#pragma once
// The numbered backups a folder keeps of a program, as cp --backup=numbered names them:
// NAME.~N~, the older the smaller N. The server files them, the web view shows them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kald {

// "O1234.NC.~3~" for name O1234.NC and n 3.
std::string BackupName(std::string_view name, unsigned n);

// N when leaf is a backup of name (NAME.~N~, N of one to nine digits), else nothing.
std::optional<unsigned> BackupNumber(std::string_view leaf, std::string_view name);

struct Backup {
    unsigned number = 0;
    std::string leaf;
};

// name's backups in folder, in no order; ec says why the folder could not be read.
std::vector<Backup> BackupsOf(const std::filesystem::path& folder, std::string_view name, std::error_code& ec);

}  // namespace kald
