#pragma once
// Where a reception goes in the machine's folder: each program under its own number, an
// existing file kept as a numbered backup, a program without a number and a reception that
// failed under the time they came.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/program_file.h"

namespace kald::serve {

// One program of a punch: its number ("" for none) and its text as the folder keeps it, from
// its own "%" to its own "%".
struct Piece {
    std::string number;
    std::string text;
};

// The programs in a reception as stored ("%", blocks ending CR LF, "%", CR LF, 1Ah). A block
// that begins with a program number starts a program; what stands before the first of them
// (blanks apart) is a program of its own without a number. A reception of one program gives
// its text unchanged.
std::vector<Piece> SplitPrograms(std::string_view tape);

// The number a punch is to be filed by, as far as its head has come: none while its first
// block after the "%" has not ended, "" once it has without a number (the punch is filed under
// the time it came), else "O1234". Read as SplitPrograms reads the whole.
std::optional<std::string> PunchNumber(std::string_view head);

// "NONAME-<UTC>.NC" and "FAILED-<UTC>.NC", the time as 20270102T054714Z.
std::string NonameName(std::chrono::system_clock::time_point when);
std::string FailedName(std::chrono::system_clock::time_point when);

// Moves the file from to folder/name. A file of that name already there is kept first, as
// cp --backup=numbered keeps it: name.~N~, N one above the highest backup of it, so that name
// always holds the newest. Gives the path filed. Throws std::filesystem::filesystem_error.
std::filesystem::path FileAs(const std::filesystem::path& folder, const std::string& name,
                             const std::filesystem::path& from);

// Writes text to folder/name the same way: the file appears whole, any old one kept. A write
// the host refuses throws with the host's own reason (ENOSPC, EFBIG, ...).
std::filesystem::path FileText(const std::filesystem::path& folder, const std::string& name, std::string_view text);

// The run-time error a filing the host refused ends its reception with, as the program would
// have met it writing the file itself.
int FilingError(const std::error_code& refusal);

}  // namespace kald::serve
