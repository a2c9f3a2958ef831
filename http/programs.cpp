/*
 * Finds the versions of one program in a machine's folder, reads one whole and makes its bytes
 * into text for a page. Versions gathers the newest file, the backups and the copy waiting for
 * review through Look; Look and ReadProgram both read through host::ReadRegularFileIn. A file that
 * cannot be read becomes an empty optional and drops out of the list without an error. Nothing is
 * kept between calls.
 */
#include "http/programs.h"

#include <algorithm>
#include <chrono>

#include "base/backup_names.h"
#include "base/charset.h"
#include "base/machine_folder.h"
#include "base/sha256.h"
#include "base/utc.h"
#include "host/regular_file.h"

namespace kald::web {

namespace fs = std::filesystem;

namespace {

// folder must already be the directory that holds leaf; under is only the prefix shown in file,
// and when not empty it also marks the version as waiting.
std::optional<ProgramVersion> Look(const fs::path& folder, const std::string& leaf, int number,
                                   const std::string& under = {}) {
    struct stat st {};
    std::string bytes;
    if (host::ReadRegularFileIn(
            folder.string(), leaf, [&](std::string_view piece) { bytes += piece; }, &st))
        return std::nullopt;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    return ProgramVersion{.file = under.empty() ? leaf : under + "/" + leaf,
                          .number = number,
                          .size = static_cast<std::int64_t>(bytes.size()),
                          .modified = FormatUtc(modified, UtcForm::kSeconds),
                          .sha256 = ProgramSha256(bytes),
                          .waiting = !under.empty()};
}

}  // namespace

bool IsPlainName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.') return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Without the cast, bytes from 0x80 up could be negative and pass for control characters,
        // and names in Japanese would be refused.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

std::vector<ProgramVersion> Versions(const fs::path& folder, const std::string& name) {
    std::vector<ProgramVersion> versions;
    if (!IsPlainName(name)) return versions;
    if (auto newest = Look(folder, name, 0)) versions.push_back(*newest);
    std::error_code ec;
    for (const Backup& b : BackupsOf(folder, name, ec))
        if (auto backup = Look(folder, b.leaf, static_cast<int>(b.number))) versions.push_back(*backup);
    if (auto waiting = Look(WaitingFolder(folder), name, 0, std::string(kReviewFolder))) versions.push_back(*waiting);
    // The newest is first, then what waits; the backups follow, the most recent (the largest
    // number) first.
    auto rank = [](const ProgramVersion& v) { return v.waiting ? 1 : v.number == 0 ? 0 : 2; };
    // With backups 1, 2 and 3 and a punch waiting, the order is newest, waiting, 3, 2, 1.
    std::stable_sort(versions.begin(), versions.end(), [&](const ProgramVersion& a, const ProgramVersion& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return a.number > b.number;
    });
    return versions;
}

std::optional<std::string> ReadProgram(const fs::path& file) {
    std::string bytes;
    // A bare file name has no parent path, so the current directory stands in.
    if (host::ReadRegularFileIn(file.has_parent_path() ? file.parent_path().string() : ".", file.filename().string(),
                                [&](std::string_view piece) { bytes += piece; }))
        return std::nullopt;
    return bytes;
}

std::string TextForPage(std::string_view file) {
    // The end-of-file byte a reception stores, and whatever follows it, is no part of the text.
    const std::string_view bytes = ProgramContent(file);
    if (IsUtf8(bytes)) return std::string(bytes);
    if (auto sjis = SjisToUtf8(bytes)) return *sjis;
    std::string out;
    for (char c : bytes) out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string("\uFFFD");
    return out;
}

}  // namespace kald::web
