#pragma once
// A reception's recording: a file of its own in the machine's folder for each reception, so
// that a station that ends before it has filed what came (killed, crashed, out of memory)
// leaves it where the next cannot write over it, and the supervisor, which sees how the
// station ended, keeps it as a failed reception and closes its journal row.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "journal/store.h"

namespace kald::serve {

// The files a station sends through on drive A: (the machine's folder), by DOS names: the
// link to the file being sent, and a listing or short answer made for a request.
inline constexpr const char* kSendLink = "KALDSEND.TMP";
inline constexpr const char* kAnswerFile = "KALDANSW.TMP";

// A name for the next recording in the folder, in 8.3 since DOS names drive A:'s files:
// "KR1A2B3C.TMP", no file of that name there yet.
std::string NewRecordingName(const std::filesystem::path& folder);

// Whether a file of the folder is a recording by its name (those of earlier versions too).
bool IsRecordingName(std::string_view leaf);

// Whether a tape holds anything of a program: the leader's and trailer's NULs, "%", blanks,
// line ends, DEL and the end-of-file mark alone are no program.
bool HoldsProgram(std::string_view tape);

// The journal's result for a station that ended with this wait status: "signal 9" for one a
// signal ended, "given up" otherwise.
std::string EndedResult(int waitStatus);

// Every recording left in the folder by a station that has ended: one that holds a program is
// kept as FAILED-<UTC>.NC, any other removed; the journal's row of each, left open, is closed
// with result and the name it was kept as. A send it ended in has its row closed with result
// too. tell hears one line for each.
void KeepLeftRecordings(const std::filesystem::path& folder, const std::string& result,
                        const journal::StorePlace& journal, const std::function<void(const std::string&)>& tell);

}  // namespace kald::serve
