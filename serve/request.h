#pragma once
// What the operator at the control asks for by punching a request, and what the station
// sends back: the program asked for as its file holds it, a listing of the folder, or a short
// program saying that nothing answers the request.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kald::serve {

inline constexpr const char* kDefaultRequestNumber = "O9999";

struct Request {
    enum class Kind { Program, DirList, Unknown };
    Kind kind = Kind::Unknown;
    std::string number;  // Program: "O1234"
    std::string asked;   // what stood after "PRG=", as punched
    std::optional<long> fromBlock;  // Program: a drip feed restarted from this block
};

// Each (PRG=...) comment of a request's text, in the order punched. (PRG=1234) and
// (PRG=O1234) name a program, (PRG=1234,N1020) the program restarted from its block N1020,
// (PRG=DIRLIST) the listing; spaces are no part of what is asked.
std::vector<Request> RequestsIn(std::string_view text);

// A program of the folder as the listing shows it.
struct Listed {
    std::string number;  // "O1234"
    std::uintmax_t size = 0;
    std::chrono::system_clock::time_point modified;
    std::string firstComment;  // its first comment as it stands, without the parentheses
};

// The folder's programs (O<number>.NC, no backups and no other file), in the order of their
// numbers. Throws std::filesystem::filesystem_error when the folder cannot be read.
std::vector<Listed> ProgramsIn(const std::filesystem::path& folder);

// A comment's text as a control takes it and the tape carries it: capitals, digits and a few
// signs, words joined by "-" (a send leaves spaces out), no parentheses, no ":" and nothing
// outside 7-bit ASCII, at most limit characters.
std::string ForTheControl(std::string_view text, std::size_t limit);

// The listing as a program numbered number: a comment for each program with its number, size,
// date and time (UTC) and first comment, parted by ",", so that the operator reads it on the
// control's screen.
std::string DirListing(const std::string& number, const std::vector<Listed>& programs);

// The short program numbered number that answers a request nothing in the folder answers.
std::string NotThere(const std::string& number, const Request& request);

// What answers one request: the file to send as it is, or (file empty) a program to send.
struct Answer {
    std::filesystem::path file;
    std::string text;
    std::string what;  // one line for the log: "O1234.NC", "the listing", "O1234 is not there"
    std::filesystem::path program;  // a restarted tape: the program's file it is made of
};
// A restart from a block is answered with the restarted tape, the machine's restartLines in
// it; a block the program does not hold, or one it cannot be restarted at, as a program that is
// not there.
Answer AnswerFor(const Request& request, const std::filesystem::path& folder, const std::string& requestNumber,
                 std::span<const std::string> restartLines = {});

}  // namespace kald::serve
