#pragma once
// Where a reception goes in the machine's folder: each program under its own number, an
// existing file kept as a numbered backup, a program without a number and a reception that
// failed under the time they came.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kald::serve {

// "O1234" for a block whose first word is O1234 or :1234 (a control punches ":" for "O"),
// "" when it does not begin with a program number.
std::string ProgramNumber(std::string_view block);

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
