/*
 * Lists the programs in a machine's folder and its waiting folder, and turns that list into JSON
 * for a page. ListPrograms reads only the heads of the files, merges the two folders by file name,
 * filters, sorts and cuts to the page asked for, then has digests counted for what is left.
 * MarkTransfers relies on those digests to match programs with journal rows, so it has to run
 * after ListPrograms and before ProgramsJson. ProgramDigests is the state shared between requests,
 * guarded by its mutex.
 */
#include "http/machines.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "base/machine_folder.h"
#include "base/program_file.h"
#include "base/sha256.h"
#include "base/utc.h"
#include "host/regular_file.h"
#include "journal/query.h"
#include "http/programs.h"

namespace kald::web {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Gathers both versions of one file name while the two folders are read. The comments stay apart
// because the one to show is chosen only when both are known; the stat of an absent version stays
// zeroed.
struct Found {
    MachineProgram program;
    std::string releasedComment, waitingComment;
    struct stat released {}, waiting {};
};

// Lowers ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through unchanged.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Each program file of one folder, by its head: a link, a folder or anything else that is no
// regular file lying there is passed over unread.
void Look(const fs::path& folder, bool waiting, std::map<std::string, Found>& found) {
    std::error_code ec;
    // A folder that cannot be opened sets ec and adds nothing, so a missing folder reads as an
    // empty one.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string leaf = it->path().filename().string();
        const std::string number = NumberOfFile(leaf);
        if (number.empty()) continue;
        std::string head;
        struct stat st {};
        if (host::ReadRegularHeadIn(folder.string(), leaf, kProgramHead, &head, &st)) continue;
        // Both passes use the same key, so a name lying in both folders becomes one program with
        // two versions.
        Found& f = found[leaf];
        f.program.file = leaf;
        f.program.number = number;
        // The digest stays empty here, since it needs the whole file and not just the head.
        const Kept kept{.size = static_cast<std::int64_t>(st.st_size),
                        .modified = FormatUtc(std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec), UtcForm::kSeconds),
                        .sha256 = {}};
        // The comment as the page shows it: a program's head may be Shift-JIS.
        std::string comment = TextForPage(FirstComment(head));
        if (waiting) {
            f.program.waiting = kept;
            f.waitingComment = std::move(comment);
            f.waiting = st;
        } else {
            f.program.released = kept;
            f.releasedComment = std::move(comment);
            f.released = st;
        }
    }
}

// The digest of a program's content, counted in pieces as it is read.
std::string DigestOf(const fs::path& folder, const std::string& leaf) {
    ProgramDigest digest;
    // A failed read gives an empty digest, not that of the pieces already counted.
    if (host::ReadRegularFileIn(folder.string(), leaf, [&](std::string_view piece) { digest.Update(piece); }))
        return {};
    return digest.Hex();
}

// One number for the whole timestamp: 2 s and 5 ns become 2000000005.
std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Shorter numbers come first and equal lengths compare as text, which orders digits by value
// without parsing them: 950 before 1000, where plain text order would put 1000 first.
bool NumberOrder(const MachineProgram& a, const MachineProgram& b) {
    return a.number.size() != b.number.size() ? a.number.size() < b.number.size() : a.number < b.number;
}

json KeptJson(const std::optional<Kept>& kept) {
    if (!kept) return nullptr;
    return {{"size", kept->size}, {"modified", kept->modified}, {"sha256", kept->sha256}};
}

json Optional(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

// Returns the remembered digest while inode, size and both times match st, and otherwise reads the
// file. As st was taken before that read, a file changed in between is stored under its old stat
// and counted again at the next listing.
std::string ProgramDigests::Of(const fs::path& folder, const std::string& leaf, const struct stat& st) {
    const std::string path = (folder / leaf).string();
    const Known now{static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                    Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim), {}};
    auto same = [&](const Known& k) {
        return k.inode == now.inode && k.size == now.size && k.modified == now.modified && k.changed == now.changed;
    };
    {
        std::lock_guard lock(mutex_);
        if (const auto it = known_.find(path); it != known_.end() && same(it->second)) return it->second.sha256;
    }
    // Counted outside the lock: one page's reading does not hold up another's.
    Known counted = now;
    counted.sha256 = DigestOf(folder, leaf);
    // Two threads may have counted the same file meanwhile; the later one simply overwrites the
    // entry.
    std::lock_guard lock(mutex_);
    // Emptying the whole map when it is full bounds its memory without tracking use; dropped
    // digests are counted again when asked for.
    if (known_.size() >= kMostKept) known_.clear();
    known_[path] = counted;
    return counted.sha256;
}

ProgramsPage ListPrograms(const fs::path& folder, const ProgramsQuery& query, ProgramDigests* digests) {
    std::map<std::string, Found> found;
    Look(folder, false, found);
    Look(WaitingFolder(folder), true, found);
    const std::string wanted = Lower(query.q);
    ProgramsPage page;
    std::map<std::string, std::pair<struct stat, struct stat>> stats;
    for (auto& [leaf, f] : found) {
        // Kept by file name, because the program is moved into the page and sorted away from its
        // stats.
        stats[leaf] = {f.released, f.waiting};
        // What the machine runs is named by the released version; a program only waiting, by
        // what waits.
        f.program.comment = f.program.released ? f.releasedComment : f.waitingComment;
        if (query.waitingOnly && !f.program.waiting) continue;
        if (!wanted.empty() && Lower(f.program.number).find(wanted) == std::string::npos &&
            Lower(f.program.comment).find(wanted) == std::string::npos)
            continue;
        page.programs.push_back(std::move(f.program));
    }
    std::sort(page.programs.begin(), page.programs.end(), NumberOrder);
    page.matched = page.programs.size();
    // An offset beyond the end is clamped, giving an empty page. With 120 matches, offset 100 and
    // limit 50, at most 20 remain, so the page ends at 120 at the latest.
    const std::size_t from = std::min(query.offset, page.programs.size());
    const std::size_t to = from + std::min({query.limit, kMostPrograms, page.programs.size() - from});
    // The tail goes first, as erasing the front would shift the position that to refers to.
    page.programs.erase(page.programs.begin() + static_cast<std::ptrdiff_t>(to), page.programs.end());
    page.programs.erase(page.programs.begin(), page.programs.begin() + static_cast<std::ptrdiff_t>(from));
    auto digest = [&](const fs::path& where, const std::string& leaf, const struct stat& st) {
        return digests ? digests->Of(where, leaf, st) : DigestOf(where, leaf);
    };
    // Only now are whole files read, so the cost follows the page's size and not the folder's.
    for (MachineProgram& p : page.programs) {
        const auto& [released, waiting] = stats[p.file];
        if (p.released) p.released->sha256 = digest(folder, p.file, released);
        if (p.waiting) p.waiting->sha256 = digest(WaitingFolder(folder), p.file, waiting);
    }
    return page;
}

void MarkTransfers(std::vector<MachineProgram>& programs, const std::string& machine, const JournalSource& journal,
                   std::string* why) {
    // Holds pointers into programs, which must not be resized meanwhile. Files with equal content
    // share a digest, and a row marks them all.
    std::map<std::string, std::vector<MachineProgram*>> byDigest;
    for (MachineProgram& p : programs)
        for (const auto* kept : {&p.released, &p.waiting})
            if (*kept && !(*kept)->sha256.empty()) byDigest[(*kept)->sha256].push_back(&p);
    if (byDigest.empty()) return;
    auto mark = [&](const journal::Row& row) {
        if (!row.sha256 || row.result != "done") return;
        const auto it = byDigest.find(*row.sha256);
        if (it == byDigest.end()) return;
        const std::string when = row.ended.value_or(row.started);
        for (MachineProgram* p : it->second) {
            auto& last = row.direction == "send" ? p->lastSent : p->lastReceived;
            // Times are compared as text; the greater one stays, so rows may come in any order and
            // repeat.
            if (!last || *last < when) last = when;
        }
    };
    // The machine's newest rows, read from the journal's index of machines, hold what most
    // pages show.
    journal::Query recent;
    recent.machine = machine;
    recent.limit = journal::kMostRows;
    const auto page = journal.List(recent, why);
    if (!page) return;
    for (const journal::Row& row : page->rows) mark(row);
    // Fewer rows than the limit means the machine has no older ones to ask for.
    if (static_cast<std::int64_t>(page->rows.size()) < journal::kMostRows) return;
    // A busy machine's rows go further back: what they did not show is asked for by digest,
    // which the journal holds an index of.
    for (const auto& [digest, holders] : byDigest) {
        for (const char* direction : {"send", "receive"}) {
            const bool known = std::all_of(holders.begin(), holders.end(), [&](const MachineProgram* p) {
                return std::string_view(direction) == "send" ? p->lastSent.has_value() : p->lastReceived.has_value();
            });
            if (known) continue;
            journal::Query one;
            one.machine = machine;
            one.sha256 = digest;
            one.direction = direction;
            one.result = "done";
            one.limit = 1;
            // A failed query leaves its dates unset and the loop goes on with the next.
            if (const auto older = journal.List(one, why))
                for (const journal::Row& row : older->rows) mark(row);
        }
    }
}

// matched counts the programs before the page was cut, so it can exceed the length of the list.
std::string ProgramsJson(const std::string& machine, const ProgramsPage& page, std::size_t offset) {
    json list = json::array();
    for (const MachineProgram& p : page.programs)
        list.push_back({{"file", p.file},
                        {"number", p.number},
                        {"comment", p.comment},
                        {"released", KeptJson(p.released)},
                        {"waiting", KeptJson(p.waiting)},
                        {"lastSent", Optional(p.lastSent)},
                        {"lastReceived", Optional(p.lastReceived)}});
    const json out = {{"machine", machine}, {"programs", list}, {"matched", page.matched}, {"offset", offset}};
    // File names may hold bytes that are not UTF-8; these are replaced, where the default handler
    // would throw.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kald::web
