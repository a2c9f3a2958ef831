/*
 * Moves punched programs through review: filed into the waiting folder, listed against the
 * released version, then released into the machine's folder or set aside as rejected. FilePunched
 * (when the program is held), Release and Reject each take a ReviewLock first and keep it until
 * their renames are done, so they exclude each other even across processes. Failures of the file
 * system are thrown; a name that is not waiting gives a Reviewed whose done is false.
 */
#include "serve/review.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "base/backup_names.h"
#include "base/machine_folder.h"
#include "base/sha256.h"
#include "serve/filing.h"
#include "web/diff.h"

namespace kald::serve {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void Throw(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) Throw("cannot read the program", file);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string Digest(const fs::path& file) { return Sha256Hex(ProgramContent(Read(file))); }

std::int64_t Differing(std::string_view released, std::string_view waiting) {
    const auto lines = web::Diff(ProgramContent(released), ProgramContent(waiting));
    return std::count_if(lines.begin(), lines.end(), [](const web::DiffLine& l) { return l.op != ' '; });
}

}  // namespace

ReviewLock::ReviewLock(const fs::path& folder) {
    const fs::path place = WaitingFolder(folder);
    fs::create_directories(place);
    // The folder itself is opened, as flock needs no more than a descriptor. O_CLOEXEC keeps a
    // program started meanwhile from inheriting the descriptor and holding the lock on.
    fd_ = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) Throw("cannot open the programs waiting for review", place);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd_);
        // close may change errno, so the lock's own error is put back for Throw. The close stands
        // here because the destructor does not run when a constructor throws.
        errno = error;
        Throw("cannot lock the programs waiting for review", place);
    }
}

ReviewLock::~ReviewLock() {
    // Closing the descriptor gives up the lock.
    if (fd_ >= 0) ::close(fd_);
}

fs::path FilePunched(const fs::path& folder, const std::string& name, bool held, const std::optional<fs::path>& from,
                     std::string_view text) {
    // Declared outside the condition so that the lock lasts until the filing in the return
    // statement is finished.
    std::optional<ReviewLock> lock;
    if (held) lock.emplace(folder);
    const fs::path where = held ? WaitingFolder(folder) : folder;
    return from ? FileAs(where, name, *from) : FileText(where, name, text);
}

std::optional<std::string> ReviewedName(std::string_view program) {
    if (program.ends_with(".NC")) program.remove_suffix(3);
    // The number found must be the whole text, so a name with anything around the number is turned
    // down.
    if (program.empty() || ProgramNumber(program) != program) return std::nullopt;
    return std::string(program) + ".NC";
}

std::vector<Waiting> WaitingIn(const fs::path& folder) {
    std::vector<Waiting> waiting;
    std::error_code ec;
    const fs::path place = WaitingFolder(folder);
    if (!fs::exists(place, ec)) return waiting;
    for (const auto& entry : fs::directory_iterator(place)) {
        const std::string leaf = entry.path().filename().string();
        // Its backups, a filing's temporary file and the rejected are not what waits.
        if (!entry.is_regular_file() || entry.is_symlink() || !ReviewedName(leaf) || *ReviewedName(leaf) != leaf)
            continue;
        Waiting w;
        w.name = leaf;
        w.came = std::chrono::file_clock::to_sys(fs::last_write_time(entry.path()));
        const std::string text = Read(entry.path());
        w.bytes = static_cast<std::int64_t>(ProgramContent(text).size());
        const fs::path released = folder / leaf;
        // symlink_status does not follow links, so a link in the folder does not count as a
        // released version.
        w.released = fs::is_regular_file(fs::symlink_status(released, ec));
        w.differing = Differing(w.released ? Read(released) : std::string(), text);
        waiting.push_back(std::move(w));
    }
    std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) { return a.name < b.name; });
    return waiting;
}

Reviewed Release(const fs::path& folder, const std::string& name) {
    const ReviewLock lock(folder);
    const fs::path from = WaitingFile(folder, name);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(from, ec))) return {};
    // The digest is taken first, because the filing below moves the file away from this path.
    Reviewed r{true, Digest(from), {}};
    r.to = FileAs(folder, name, from);
    return r;
}

Reviewed Reject(const fs::path& folder, const std::string& name) {
    const ReviewLock lock(folder);
    const fs::path from = WaitingFile(folder, name);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(from, ec))) return {};
    Reviewed r{true, Digest(from), {}};
    const fs::path rejected = RejectedFolder(folder);
    fs::create_directories(rejected);
    // Numbering goes on after the highest taken, leaving gaps alone: with 1 and 3 present, the
    // next is 4.
    unsigned highest = 0;
    for (const Backup& b : BackupsOf(rejected, name, ec)) highest = std::max(highest, b.number);
    if (ec) throw fs::filesystem_error("cannot read the rejected programs", rejected, ec);
    // A link first: a rejection never takes the place of one set aside before it.
    for (unsigned n = highest + 1;; ++n) {
        r.to = rejected / BackupName(name, n);
        // Unlike a rename, making a hard link fails when the name exists; the loop then tries the
        // next number.
        fs::create_hard_link(from, r.to, ec);
        if (!ec) break;
        if (ec != std::errc::file_exists) throw fs::filesystem_error("cannot set the program aside", from, ec);
    }
    // Removed only once the link stands, so the program has a name at every moment.
    fs::remove(from);
    return r;
}

}  // namespace kald::serve
