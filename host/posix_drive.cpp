/*
 * Answers the machine's questions about host directories: where it is, whether a name is there,
 * what a directory holds and whether it may be entered. List fills one entry per name and lets
 * Stamp turn the host's stat into DOS's packed time, date and size. Enter gives a DOS code, 0 for
 * yes, with Refusal mapping errno. WorkingDirectory and RealDirectory give their reason in words
 * instead. No state is kept between calls, so they may come in any order.
 */
#include "host/posix_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "base/dos.h"

namespace kald::host {

namespace {

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

bool Dots(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Time, date and size as DOS gives them; the time and date stay 0 when the host will not say.
void Stamp(const struct stat& st, pc98::HostEntry& entry) {
    // 2024-05-17 13:45:30 packs to time 13<<11 | 45<<5 | 15 = 28079 and date 44<<9 | 5<<5 | 17 =
    // 22705. The year has seven bits, hence the clamp to 1980..2107; month and day stay as they
    // are.
    std::tm local{};
    if (localtime_r(&st.st_mtime, &local)) {
        int year = std::clamp(local.tm_year + 1900, 1980, 2107);
        entry.time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
        entry.date = static_cast<std::uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    }
    // A size past 32 bits is given as 0xFFFFFFFF rather than cut to its low bits.
    if (S_ISREG(st.st_mode))
        entry.size = static_cast<std::uint32_t>(std::min<long long>(st.st_size, std::numeric_limits<std::uint32_t>::max()));
}

std::uint16_t Refusal(int error) { return error == EACCES || error == EPERM ? dos::kAccessDenied : dos::kPathNotFound; }

}  // namespace

std::optional<std::string> PosixDrive::WorkingDirectory(std::string& why) {
    std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), std::free);
    if (!cwd) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    return std::string(cwd.get());
}

std::optional<std::string> PosixDrive::RealDirectory(const std::string& path, std::string& why) {
    std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), std::free);
    if (!real) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = "not a directory";
        return std::nullopt;
    }
    return std::string(real.get());
}

pc98::Presence PosixDrive::Look(const std::string& path) {
    // lstat does not follow links, so a link that leads nowhere still counts as There.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return pc98::Presence::There;
    return errno == ENOENT ? pc98::Presence::Missing : pc98::Presence::Unreachable;
}

std::vector<std::string> PosixDrive::Names(const std::string& dir) {
    std::vector<std::string> names;
    DirHandle handle(opendir(dir.c_str()), closedir);
    if (!handle) return names;
    while (dirent* entry = readdir(handle.get()))
        if (!Dots(entry->d_name)) names.emplace_back(entry->d_name);
    return names;
}

std::optional<std::vector<pc98::HostEntry>> PosixDrive::List(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DirHandle handle(fdopendir(fd), closedir);
    // Once fdopendir succeeds the handle owns fd and closedir closes it; only on failure is fd
    // still ours to close.
    if (!handle) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<pc98::HostEntry> entries;
    while (dirent* entry = readdir(handle.get())) {
        pc98::HostEntry& e = entries.emplace_back();
        e.name = entry->d_name;
        // The one look at the entry, through a link to what it leads to: what it is, and
        // its time and size. A link that leads nowhere stays Other.
        struct stat st {};
        if (fstatat(fd, entry->d_name, &st, 0) != 0) continue;
        if (S_ISDIR(st.st_mode)) e.kind = pc98::EntryKind::Directory;
        else if (S_ISREG(st.st_mode)) e.kind = pc98::EntryKind::File;
        Stamp(st, e);
    }
    return entries;
}

std::uint16_t PosixDrive::Enter(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Refusal(errno);
    if (!S_ISDIR(st.st_mode)) return dos::kPathNotFound;
    // stat needs no right on the directory itself, so the right to search it is asked for
    // separately.
    if (access(path.c_str(), X_OK) != 0) return Refusal(errno);
    return 0;
}

}  // namespace kald::host
