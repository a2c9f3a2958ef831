/*
 * Finds the versions of a program that a folder holds, the file itself and its numbered backups
 * NAME.~N~, and describes each by size, time and digest. Versions checks the name, then has Look
 * read every candidate through ReadProgram and hash it with Sha256Hex. TextForPage is separate: it
 * turns a program's raw bytes into UTF-8 for display. Nothing is cached, so each call reads the
 * files anew.
 */
#include "web/programs.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/charset.h"

namespace kald::web {

namespace fs = std::filesystem;

namespace {

std::string Iso(fs::file_time_type time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(time)));
    // gmtime_r fills a local tm, whereas gmtime would share one static buffer between threads.
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Gives none for what isn't a regular file or can't be opened, so a file that vanishes after the
// folder was listed simply drops out. Size and digest come from the same bytes and so agree with
// each other.
std::optional<ProgramVersion> Look(const fs::path& file, int number) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const auto bytes = ReadProgram(file);
    if (!bytes) return std::nullopt;
    return ProgramVersion{.file = file.filename().string(),
                          .number = number,
                          .size = static_cast<std::int64_t>(bytes->size()),
                          .modified = Iso(fs::last_write_time(file, ec)),
                          .sha256 = Sha256Hex(*bytes)};
}

}  // namespace

bool IsPlainName(std::string_view name) {
    // The leading-dot test refuses "." and ".." along with hidden files; without separators the
    // name can't reach another folder.
    if (name.empty() || name.size() > 255 || name.front() == '.') return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // As a signed char, a byte of 0x80 or more would be negative and pass for a control
        // character; unsigned, non-ASCII names are accepted.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

std::vector<ProgramVersion> Versions(const fs::path& folder, const std::string& name) {
    std::vector<ProgramVersion> versions;
    if (!IsPlainName(name)) return versions;
    if (auto newest = Look(folder / name, 0)) versions.push_back(*newest);
    std::error_code ec;
    const std::string prefix = name + ".~";
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string leaf = entry.path().filename().string();
        // After the prefix there must be room for one digit and the closing tilde. For
        // "O1234.NC.~12~" the prefix is 10 long and the leaf 13, so the digits are the 2
        // characters from position 10.
        if (!leaf.starts_with(prefix) || !leaf.ends_with("~") || leaf.size() < prefix.size() + 2) continue;
        const std::string digits = leaf.substr(prefix.size(), leaf.size() - prefix.size() - 1);
        // Nine digits at most keep std::stoi within a 32-bit int, so it can't throw.
        if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
        if (auto backup = Look(entry.path(), std::stoi(digits))) versions.push_back(*backup);
    }
    // The newest is first; the backups follow, the most recent (the largest number) first.
    std::sort(versions.begin(), versions.end(), [](const ProgramVersion& a, const ProgramVersion& b) {
        // Number 0 marks the current file and sorts ahead of the backups: 0, 3, 1.
        if ((a.number == 0) != (b.number == 0)) return a.number == 0;
        return a.number > b.number;
    });
    return versions;
}

// An empty file gives an empty string, which is not the same as none.
std::optional<std::string> ReadProgram(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

namespace {

bool IsUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The lead byte's top bits give the length: 0xE3 >> 4 is 14, so three bytes. A stray
        // continuation byte such as 0x82 fits no pattern and gives 0.
        const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII. The size test keeps the loop
        // below from reading past a sequence cut off at the end.
        if (n == 0 || (n == 2 && lead < 0xC2) || i + n > bytes.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

}  // namespace

std::string TextForPage(std::string_view bytes) {
    // UTF-8 is tried first because its byte patterns are strict: Shift-JIS text such as 0x82 0xA0
    // fails at once. If both readings fail, ASCII is kept and every other byte becomes one
    // replacement character.
    if (IsUtf8(bytes)) return std::string(bytes);
    if (auto sjis = SjisToUtf8(bytes)) return *sjis;
    std::string out;
    for (char c : bytes) out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string("\uFFFD");
    return out;
}

}  // namespace kald::web
