/*
 * Writes and recognizes numbered backup names, and lists a folder's backups by putting each
 * entry's name through BackupNumber.
 */
#include "base/backup_names.h"

namespace kald {

namespace {

// Nine digits: any such number fits in an unsigned, and no folder keeps more backups.
constexpr std::size_t kMostDigits = 9;

}  // namespace

std::string BackupName(std::string_view name, unsigned n) { return std::string(name) + ".~" + std::to_string(n) + "~"; }

std::optional<unsigned> BackupNumber(std::string_view leaf, std::string_view name) {
    // The 4 is the least a backup adds: ".~", one digit and "~".
    if (leaf.size() < name.size() + 4 || !leaf.starts_with(name) || leaf.substr(name.size(), 2) != ".~" ||
        !leaf.ends_with('~'))
        return std::nullopt;
    // For name "O1" and leaf "O1.~12~", this takes 7 - 2 - 3 = 2 characters from position 4: "12".
    const std::string_view digits = leaf.substr(name.size() + 2, leaf.size() - name.size() - 3);
    if (digits.empty() || digits.size() > kMostDigits ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    unsigned n = 0;
    for (const char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
    return n;
}

// Check ec before trusting the list: a failure midway returns the backups found until then.
// Numbers may repeat, since "~7~" and "~07~" both read as 7.
std::vector<Backup> BackupsOf(const std::filesystem::path& folder, std::string_view name, std::error_code& ec) {
    std::vector<Backup> backups;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string leaf = it->path().filename().string();
        if (const auto n = BackupNumber(leaf, name)) backups.push_back({*n, std::move(leaf)});
    }
    return backups;
}

}  // namespace kald
