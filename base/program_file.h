#pragma once
// What a machine's folder holds as programs, spelled once for the server's listing of a folder
// (a control's DIRLIST) and the web view's machine page: a program is O<number>.NC, known by
// its number and its first comment.

#include <cstddef>
#include <string>
#include <string_view>

namespace kald {

// "O1234" for a block whose first word is O1234 or :1234 (a control punches ":" for "O"),
// "" when it does not begin with a program number.
std::string ProgramNumber(std::string_view block);

// The number of a program's file name: "O1234" for O1234.NC, "" for any other name (a
// backup, a reception without a number, anything else a folder holds).
std::string NumberOfFile(std::string_view leaf);

// How much of a program's file its first comment is looked for in: its first blocks, never
// the whole of a long program.
inline constexpr std::size_t kProgramHead = 4096;

// The first comment of a program's head: what stands between its first "(" and the ")" that
// closes it (a nested pair included), or to the end of its block when none closes it.
std::string FirstComment(std::string_view head);

}  // namespace kald
