#pragma once
// A machine's program as the web view shows it: the file in the machine's folder, its
// numbered backups (NAME.~N~, the older the smaller N).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kald::web {

struct ProgramVersion {
    // "O1234.NC" (the newest), "O1234.NC.~2~", or ".review/O1234.NC" (the punch that waits for
    // review), each as it lies under the machine's folder
    std::string file;
    int number = 0;          // 0: the newest; else the backup's number
    std::int64_t size = 0;
    std::string modified;    // UTC ISO 8601
    std::string sha256;      // of the program's content, as a send's journal row counts it
    bool waiting = false;    // the punch that waits for review, not released yet
};

// Whether a name from a request may name a file in a machine's folder: one plain name, no
// folder, nothing hidden, no control character.
bool IsPlainName(std::string_view name);

// The newest first, then the punch that waits for review, then the backups from the newest
// down. Empty when there is no such program (or the name is no plain name).
std::vector<ProgramVersion> Versions(const std::filesystem::path& folder, const std::string& name);

// The whole file; none when it cannot be read, or it is no regular file lying in its folder
// (a link in a machine's folder leads out of it).
std::optional<std::string> ReadProgram(const std::filesystem::path& file);

// A program's text as the page shows it, up to its end-of-file byte: UTF-8 as it is, else
// read as Shift-JIS, else each byte that is no ASCII shown as U+FFFD.
std::string TextForPage(std::string_view file);

}  // namespace kald::web
