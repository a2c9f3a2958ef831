#include "web/programs.h"

#include <algorithm>
#include <chrono>

#include "base/backup_names.h"
#include "base/charset.h"
#include "base/sha256.h"
#include "base/utc.h"
#include "host/regular_file.h"

namespace kald::web {

namespace fs = std::filesystem;

namespace {

std::optional<ProgramVersion> Look(const fs::path& folder, const std::string& leaf, int number) {
    struct stat st {};
    std::string bytes;
    if (host::ReadRegularFileIn(
            folder.string(), leaf, [&](std::string_view piece) { bytes += piece; }, &st))
        return std::nullopt;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    return ProgramVersion{.file = leaf,
                          .number = number,
                          .size = static_cast<std::int64_t>(bytes.size()),
                          .modified = FormatUtc(modified, UtcForm::kSeconds),
                          .sha256 = ProgramSha256(bytes)};
}

constexpr std::size_t kMostCells = 16u << 20;

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

bool IsPlainName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.') return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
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
    // The newest is first; the backups follow, the most recent (the largest number) first.
    std::sort(versions.begin(), versions.end(), [](const ProgramVersion& a, const ProgramVersion& b) {
        if ((a.number == 0) != (b.number == 0)) return a.number == 0;
        return a.number > b.number;
    });
    return versions;
}

std::optional<std::string> ReadProgram(const fs::path& file) {
    std::string bytes;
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

std::vector<DiffLine> Diff(std::string_view from, std::string_view to) {
    const auto a = SplitLines(from);
    const auto b = SplitLines(to);
    // The lines both share at the ends are kept out of the table, so that the usual change
    // (a few lines of a long program) costs little.
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    const std::size_t n = a.size() - head - tail, m = b.size() - head - tail;
    // Two versions that differ all through are shown as one taken out and the other put in,
    // rather than a table too large for the server.
    if (n * m > kMostCells) {
        std::vector<DiffLine> out;
        for (std::size_t k = 0; k < head; ++k) out.push_back({' ', std::string(a[k])});
        for (std::size_t k = head; k < a.size() - tail; ++k) out.push_back({'-', std::string(a[k])});
        for (std::size_t k = head; k < b.size() - tail; ++k) out.push_back({'+', std::string(b[k])});
        for (std::size_t k = a.size() - tail; k < a.size(); ++k) out.push_back({' ', std::string(a[k])});
        return out;
    }
    // common[i][j]: the longest common subsequence of a's middle from i and b's from j.
    std::vector<std::vector<std::uint32_t>> common(n + 1, std::vector<std::uint32_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            common[i][j] = a[head + i] == b[head + j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    std::vector<DiffLine> out;
    for (std::size_t k = 0; k < head; ++k) out.push_back({' ', std::string(a[k])});
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[head + i] == b[head + j]) {
            out.push_back({' ', std::string(a[head + i])});
            ++i, ++j;
        } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
            out.push_back({'-', std::string(a[head + i++])});
        } else {
            out.push_back({'+', std::string(b[head + j++])});
        }
    }
    for (std::size_t k = a.size() - tail; k < a.size(); ++k) out.push_back({' ', std::string(a[k])});
    return out;
}

}  // namespace kald::web
