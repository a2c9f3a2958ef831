#pragma once
// A machine's page: the programs of its folder, released or waiting for review, each with its
// first comment and when the journal last saw it sent to the machine and received from it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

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

// The digests counted so far, each of a file as it was (its inode, size and times): a page
// shown again reads no program whole that has not changed. Safe from any thread.
class ProgramDigests {
public:
    // The digest of leaf in folder, counted again only when the file is not the one it was.
    std::string Of(const std::filesystem::path& folder, const std::string& leaf, const struct stat& st);

private:
    struct Known {
        std::uint64_t inode, size;
        std::int64_t modified, changed;  // nanoseconds
        std::string sha256;
    };
    // Forgotten whole when it grows past this: a shop's folders hold fewer.
    static constexpr std::size_t kMostKept = 50000;
    std::mutex mutex_;
    std::unordered_map<std::string, Known> known_;
};

// The folder's programs that match, a page of them. Every file is read only from inside the
// folder and only as far as its head, except the page's own, whose digests are counted (or
// taken from digests, when given).
ProgramsPage ListPrograms(const std::filesystem::path& folder, const ProgramsQuery& query,
                          ProgramDigests* digests = nullptr);

// Fills in each program's last send and last reception of the machine, matched by the digest
// of either of its versions, from the journal; why is set when it could not be read.
void MarkTransfers(std::vector<MachineProgram>& programs, const std::string& machine, const JournalSource& journal,
                   std::string* why);

// The page as JSON: {"machine","programs":[...],"matched","offset"}.
std::string ProgramsJson(const std::string& machine, const ProgramsPage& page, std::size_t offset);

}  // namespace kald::web
