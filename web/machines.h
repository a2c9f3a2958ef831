#pragma once
// A machine's page: the programs of its folder, released or waiting for review, each with its
// first comment and when the journal last saw it sent to the machine and received from it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "web/journal_search.h"

namespace kald::web {

// One version of a program as the folder holds it.
struct Kept {
    std::int64_t size = 0;
    std::string modified;  // UTC ISO 8601
    std::string sha256;    // empty until the page it is on is known
};

struct MachineProgram {
    std::string file;     // "O1234.NC"
    std::string number;   // "O1234"
    std::string comment;  // the first comment of the newest version, without its parentheses
    std::optional<Kept> released;  // FOLDER/NAME
    std::optional<Kept> waiting;   // the punch that waits for review
    std::optional<std::string> lastSent, lastReceived;  // UTC, as the journal's rows start
};

struct ProgramsQuery {
    std::string q;  // a part of the number or of the first comment, case aside; empty: all
    bool waitingOnly = false;  // only those of which a punch waits for review
    std::size_t offset = 0;
    std::size_t limit = 200;
};

struct ProgramsPage {
    std::vector<MachineProgram> programs;  // in the order of their numbers
    std::size_t matched = 0;               // before the page was cut out of them
};

// The most programs one answer holds, whatever is asked.
inline constexpr std::size_t kMostPrograms = 1000;

// The folder's programs that match, a page of them. Every file is read only from inside the
// folder and only as far as its head, except the page's own, whose digests are counted.
ProgramsPage ListPrograms(const std::filesystem::path& folder, const ProgramsQuery& query);

// Fills in each program's last send and last reception of the machine, matched by the digest
// of either of its versions, from the journal; why is set when it could not be read.
void MarkTransfers(std::vector<MachineProgram>& programs, const std::string& machine, const JournalSource& journal,
                   std::string* why);

// The page as JSON: {"machine","programs":[...],"matched","offset"}.
std::string ProgramsJson(const std::string& machine, const ProgramsPage& page, std::size_t offset);

}  // namespace kald::web
