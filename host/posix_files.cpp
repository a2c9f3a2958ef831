#include "host/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/dos.h"
#include "host/dos_codes.h"

namespace kald::host {

namespace {

std::string ParentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Files are opened without waiting (a FIFO without its other end must not hang the open),
// and neither a read nor a write waits: what would block waits in the machine's wait.
// A rename is only lasting once the directory that holds it is.
void SyncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

// Shared by every PosixFiles of the process, whichever thread replaces a file; O_EXCL
// keeps two processes apart.
std::atomic<unsigned> nextTempNumber{0};

}  // namespace

pc98::HostFiles::Opened PosixFiles::Refused(FileStep step, int error) {
    reason_ = std::strerror(error);
    return {-1, DosCodeFor(step, error)};
}

// A terminal is no file, whatever name leads to it: read, it would take the operator's keys
// for the program sent; written, it would show the NC's bytes as its own commands.
pc98::HostFiles::Opened PosixFiles::Checked(int fd) {
    if (!isatty(fd)) return {fd, 0};
    ::close(fd);
    reason_ = "a terminal, not a file";
    return {-1, dos::kAccessDenied};
}

std::uint16_t PosixFiles::Failed(FileStep step, int error) {
    reason_ = std::strerror(error);
    return DosCodeFor(step, error);
}

PosixFiles::~PosixFiles() {
    while (!replacing_.empty()) Close(replacing_.begin()->first, false);
}

std::optional<std::uint64_t> PosixFiles::Size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

pc98::HostFiles::Opened PosixFiles::OpenInput(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int e = errno;
        return Refused(FileStep::OpenInput, e == ENOENT && !IsDirectory(ParentOf(path)) ? ENOTDIR : e);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Refused(FileStep::OpenInput, EISDIR);
    }
    return Checked(fd);
}

pc98::HostFiles::Opened PosixFiles::OpenOutput(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return Refused(FileStep::OpenOutput, errno);
    return Checked(fd);
}

pc98::HostFiles::Opened PosixFiles::OpenReplacing(const std::string& path) {
    // A link keeps pointing where it did: what it points to is replaced, not the link.
    std::string target = path;
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, void (*)(void*)> real(realpath(target.c_str(), nullptr), std::free);
        if (real) target = real.get();
    }
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        // Only a plain file can be put in place of another one.
        if (!S_ISREG(st.st_mode)) return Refused(FileStep::OpenOutput, EISDIR);
        // What would refuse to let the old file be written (its permissions, a read-only
        // disk, a program running from it) refuses its replacement too. Opening it for
        // writing without cutting it leaves it untouched.
        int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe < 0) return Refused(FileStep::OpenOutput, errno);
        ::close(probe);
    } else if (errno != ENOENT) {
        return Refused(FileStep::OpenOutput, errno);
    } else if (!IsDirectory(ParentOf(target))) {
        return Refused(FileStep::OpenOutput, ENOTDIR);
    }

    const std::string dir = ParentOf(target);
    const std::string hiddenBase = "." + BaseOf(target).substr(0, 200) + ".new-" + std::to_string(getpid()) + "-";
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = dir + (dir == "/" ? "" : "/") + hiddenBase + std::to_string(++nextTempNumber);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Refused(FileStep::OpenOutput, errno);
    if (exists) {
        fchmod(fd, st.st_mode & 07777);
        // Only the superuser can give the file back to its owner; others keep it as theirs.
        if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
            // The file then belongs to whoever saves it, which is no reason to fail the save.
        }
    }
    replacing_[fd] = {std::move(temp), std::move(target)};
    return {fd, 0};
}

pc98::HostFiles::Moved PosixFiles::Read(int handle, char* data, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(handle, data, n);
        if (got >= 0) return {static_cast<long>(got)};
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {.waitOn = handle};
        if (errno != EINTR) return {.error = Failed(FileStep::Read, errno)};
    }
}

pc98::HostFiles::Moved PosixFiles::Write(int handle, const char* data, std::size_t n) {
    for (;;) {
        ssize_t wrote = ::write(handle, data, n);
        if (wrote >= 0) return {static_cast<long>(wrote)};
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {.waitOn = handle};
        if (errno != EINTR) return {.error = Failed(FileStep::Write, errno)};
    }
}

std::uint16_t PosixFiles::Truncate(int handle) {
    struct stat st {};
    if (fstat(handle, &st) != 0) return Failed(FileStep::Write, errno);
    if (!S_ISREG(st.st_mode)) return 0;
    return ftruncate(handle, 0) == 0 ? 0 : Failed(FileStep::Write, errno);
}

std::uint16_t PosixFiles::Close(int handle, bool commit) {
    auto replacement = replacing_.find(handle);
    if (replacement == replacing_.end()) return ::close(handle) == 0 ? 0 : Failed(FileStep::Write, errno);

    Replacement r = std::move(replacement->second);
    replacing_.erase(replacement);
    int error = 0;
    if (commit && fsync(handle) != 0) error = errno;
    if (::close(handle) != 0 && commit && error == 0) error = errno;
    if (commit && error == 0) {
        if (rename(r.temp.c_str(), r.target.c_str()) == 0) SyncDirectory(ParentOf(r.target));
        else error = errno;
    }
    if (!commit || error != 0) unlink(r.temp.c_str());
    return error == 0 ? 0 : Failed(FileStep::Write, error);
}

}  // namespace kald::host
