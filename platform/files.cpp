#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/machine/drives.h"

namespace kald {

namespace {

// Bad file mode: writing to a channel opened for input.
constexpr int kBadFileMode = 54;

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

// Files are opened without waiting (a FIFO without its other end must not hang the open);
// their reads and writes then wait as DOS's did.
void Block(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// A rename is only lasting once the directory that holds it is.
void SyncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

unsigned nextTempNumber = 0;

}  // namespace

int FileErrorFor(FileAction action, int errnoValue) {
    const bool opening = action == FileAction::OpenInput || action == FileAction::OpenOutput;
    switch (errnoValue) {
    case ENOENT:
        if (action == FileAction::OpenInput) return err::FileNotFound;
        return opening ? err::PathNotFound : err::DiskMediaError;
    case ENOTDIR:
    case ELOOP:
        return opening ? err::PathNotFound : err::DiskMediaError;
    case ENAMETOOLONG:
        return opening ? err::BadFileName : err::DiskMediaError;
    case EACCES:
    case EPERM:
        if (opening) return err::PathAccessError;
        return action == FileAction::Write ? err::WriteProtected : err::DiskMediaError;
    case EISDIR:
        return err::PathAccessError;
    case EROFS:
        return err::WriteProtected;
    // Another user of the file holds it: what DOS called a sharing or lock violation.
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
        return action == FileAction::Read ? err::DiskMediaError : err::WriteProtected;
    case EMFILE:
    case ENFILE:
        return err::TooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        // When even the new directory entry finds no room, the file cannot be created.
        return action == FileAction::Write ? err::DiskFull : err::TooManyFiles;
    case EIO:
        return err::DiskMediaError;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return err::DiskNotReady;
    case ENOMEM:
        return err::OutOfMemory;
    default:
        switch (action) {
        case FileAction::OpenInput: return err::FileNotFound;
        case FileAction::OpenOutput: return err::TooManyFiles;
        case FileAction::Read:
        case FileAction::Write: return err::DiskMediaError;
        }
        return err::DiskMediaError;
    }
}

Files::Files(machine::Drives& drives, ChannelTable& channels, StepBoundary& boundary, ErrorMechanism& errors)
    : drives_(drives), channels_(channels), boundary_(boundary), errors_(errors) {}

Files::~Files() {
    // The channel table may already be gone; only the host's files matter now.
    for (auto& c : files_) {
        try {
            Close(c, false);
        } catch (...) {
        }
    }
}

bool Files::IsFile(int channel) const {
    return channels_.IsOpen(channel) && channels_.Owner(channel) == ChannelOwner::File;
}

void Files::Claim(int channel, ChannelMode mode, const Site& site) {
    channels_.Claim(channel, ChannelOwner::File, mode, errors_, site);
    files_[channel] = Channel{};
    files_[channel].mode = mode;
}

void Files::Refuse(int channel, int error, const Site& site) {
    files_[channel] = Channel{};
    channels_.Release(channel);
    errors_.RaiseError(error, site);
}

Files::Channel& Files::Open(int channel, ChannelMode mode, const Site& site) {
    if (!IsFile(channel)) errors_.RaiseError(err::BadFileNumber, site);
    Channel& c = files_[channel];
    if (c.mode != mode) errors_.RaiseError(mode == ChannelMode::Input ? err::InputPastEnd : kBadFileMode, site);
    return c;
}

void Files::FileOpenInput(int channel, std::string_view name, const Site& site) {
    Claim(channel, ChannelMode::Input, site);
    auto resolved = drives_.Resolve(name);
    if (resolved.error != 0) Refuse(channel, resolved.error, site);
    const std::string& path = resolved.hostPath;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int e = errno;
        Refuse(channel, e == ENOENT && !IsDirectory(ParentOf(path)) ? err::PathNotFound
                                                                    : FileErrorFor(FileAction::OpenInput, e),
               site);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // DOS refuses to open a directory as a file with "access denied".
        ::close(fd);
        Refuse(channel, err::PathAccessError, site);
    }
    Block(fd);
    Channel& c = files_[channel];
    c.fd = fd;
    c.regular = S_ISREG(st.st_mode);
    boundary_.StepDone();
}

void Files::FileOpenOutput(int channel, std::string_view name, const Site& site) {
    Claim(channel, ChannelMode::Output, site);
    auto resolved = drives_.Resolve(name);
    if (resolved.error != 0) Refuse(channel, resolved.error, site);
    int fd = ::open(resolved.hostPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) Refuse(channel, FileErrorFor(FileAction::OpenOutput, errno), site);
    struct stat st {};
    fstat(fd, &st);
    Block(fd);
    Channel& c = files_[channel];
    c.fd = fd;
    c.regular = S_ISREG(st.st_mode);
    c.truncatePending = true;
    boundary_.StepDone();
}

void Files::FileOpenOutputReplacing(int channel, std::string_view name, const Site& site) {
    Claim(channel, ChannelMode::Output, site);
    auto resolved = drives_.Resolve(name);
    if (resolved.error != 0) Refuse(channel, resolved.error, site);

    // A link keeps pointing where it did: what it points to is replaced, not the link.
    std::string target = resolved.hostPath;
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, void (*)(void*)> real(realpath(target.c_str(), nullptr), std::free);
        if (real) target = real.get();
    }
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        // Only a plain file can be put in place of another one.
        if (!S_ISREG(st.st_mode)) Refuse(channel, err::PathAccessError, site);
        // What would refuse to let the old file be written (its permissions, a read-only
        // disk, a program running from it) refuses its replacement too. Opening it for
        // writing without cutting it leaves it untouched.
        int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe < 0) Refuse(channel, FileErrorFor(FileAction::OpenOutput, errno), site);
        ::close(probe);
    } else if (errno != ENOENT) {
        Refuse(channel, FileErrorFor(FileAction::OpenOutput, errno), site);
    } else if (!IsDirectory(ParentOf(target))) {
        Refuse(channel, err::PathNotFound, site);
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
    if (fd < 0) Refuse(channel, FileErrorFor(FileAction::OpenOutput, errno), site);
    if (exists) {
        fchmod(fd, st.st_mode & 07777);
        // Only the superuser can give the file back to its owner; others keep it as theirs.
        if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
            // The file then belongs to whoever saves it, which is no reason to fail the save.
        }
    }
    Channel& c = files_[channel];
    c.fd = fd;
    c.regular = true;
    c.tempPath = std::move(temp);
    c.targetPath = std::move(target);
    boundary_.StepDone();
}

void Files::Refill(Channel& c, const Site& site) {
    c.pos = c.fill = 0;
    ssize_t got;
    do {
        got = ::read(c.fd, c.buffer.data(), c.buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) errors_.RaiseError(FileErrorFor(FileAction::Read, errno), site);
    if (got == 0) {
        c.ended = true;
        return;
    }
    // The first 1Ah ends the file: nothing from it on can ever be read.
    if (const void* mark = std::memchr(c.buffer.data(), 0x1A, static_cast<std::size_t>(got))) {
        c.fill = static_cast<int>(static_cast<const char*>(mark) - c.buffer.data());
        c.ended = true;
    } else {
        c.fill = static_cast<int>(got);
    }
}

int Files::Peek(Channel& c, const Site& site) {
    if (c.pos < c.fill) return static_cast<std::uint8_t>(c.buffer[c.pos]);
    if (c.ended) return -1;
    Refill(c, site);
    return c.pos < c.fill ? static_cast<std::uint8_t>(c.buffer[c.pos]) : -1;
}

std::string Files::FileReadBytes(int channel, int n, const Site& site) {
    Channel& c = Open(channel, ChannelMode::Input, site);
    if (n < 1) errors_.RaiseError(err::IllegalFunctionCall, site);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(n));
    while (bytes.size() < static_cast<std::size_t>(n)) {
        if (Peek(c, site) < 0) errors_.RaiseError(err::InputPastEnd, site);
        int take = std::min(c.fill - c.pos, n - static_cast<int>(bytes.size()));
        bytes.append(c.buffer.data() + c.pos, static_cast<std::size_t>(take));
        c.pos += take;
    }
    boundary_.StepDone();
    return bytes;
}

int Files::FileAtEnd(int channel, const Site& site) {
    Channel& c = Open(channel, ChannelMode::Input, site);
    int result = Peek(c, site) < 0 ? -1 : 0;
    boundary_.StepDone();
    return result;
}

std::string Files::FileReadItem(int channel, const Site& site) {
    Channel& c = Open(channel, ChannelMode::Input, site);
    int b;
    while ((b = Peek(c, site)) == ' ' || b == '\t') ++c.pos;
    if (b < 0) errors_.RaiseError(err::InputPastEnd, site);

    auto endsItem = [](int byte) { return byte < 0 || byte == ',' || byte == '\r' || byte == '\n'; };
    std::string item;
    if (b == '"') {
        ++c.pos;
        while ((b = Peek(c, site)) >= 0 && b != '"') {
            item += static_cast<char>(b);
            ++c.pos;
        }
        if (b == '"') ++c.pos;
        while (!endsItem(b = Peek(c, site))) ++c.pos;
    } else {
        while (!endsItem(b = Peek(c, site))) {
            item += static_cast<char>(b);
            ++c.pos;
        }
    }
    if (b == ',' || b == '\n') {
        ++c.pos;
    } else if (b == '\r') {
        ++c.pos;
        if (Peek(c, site) == '\n') ++c.pos;
    }
    boundary_.StepDone();
    return item;
}

int Files::Flush(Channel& c) {
    // DOS cut the file at its first write, a write of 0 bytes at its start.
    if (c.truncatePending && c.regular && ftruncate(c.fd, 0) != 0) return FileErrorFor(FileAction::Write, errno);
    c.truncatePending = false;
    int done = 0;
    int error = 0;
    while (done < c.fill) {
        ssize_t wrote = ::write(c.fd, c.buffer.data() + done, static_cast<std::size_t>(c.fill - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            error = FileErrorFor(FileAction::Write, errno);
            break;
        }
        // A short write that makes no progress is DOS's sign of a full disk.
        if (wrote == 0) {
            error = err::DiskFull;
            break;
        }
        done += static_cast<int>(wrote);
    }
    // What could not be written stays, so that a later write of the buffer can still try.
    std::memmove(c.buffer.data(), c.buffer.data() + done, static_cast<std::size_t>(c.fill - done));
    c.fill -= done;
    return error;
}

void Files::FileWrite(int channel, std::string_view text, const Site& site) {
    Channel& c = Open(channel, ChannelMode::Output, site);
    if (c.failed != 0) errors_.RaiseError(c.failed, site);
    std::size_t done = 0;
    for (;;) {
        if (c.fill == kBufferSize) {
            if (int error = Flush(c); error != 0) {
                // Replacing contents with a hole in them must never happen: the new file is
                // given up for good.
                if (!c.tempPath.empty()) c.failed = error;
                errors_.RaiseError(error, site);
            }
        }
        if (done == text.size()) break;
        std::size_t take = std::min(text.size() - done, static_cast<std::size_t>(kBufferSize - c.fill));
        std::memcpy(c.buffer.data() + c.fill, text.data() + done, take);
        c.fill += static_cast<int>(take);
        done += take;
    }
    boundary_.StepDone();
}

void Files::FileWriteLine(int channel, std::string_view text, const Site& site) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line += "\r\n";
    FileWrite(channel, line, site);
}

void Files::ChangeDir(std::string_view path, const Site& site) {
    if (int error = drives_.ChangeDir(path); error != 0) errors_.RaiseError(error, site);
    boundary_.StepDone();
}

int Files::Close(Channel& c, bool commit) {
    if (c.fd < 0) {
        c = Channel{};
        return 0;
    }
    int error = 0;
    if (c.mode == ChannelMode::Output && !c.tempPath.empty()) {
        if (commit) {
            error = c.failed != 0 ? c.failed : Flush(c);
            if (error == 0 && fsync(c.fd) != 0) error = FileErrorFor(FileAction::Write, errno);
        }
        if (::close(c.fd) != 0 && commit && error == 0) error = FileErrorFor(FileAction::Write, errno);
        if (commit && error == 0) {
            if (rename(c.tempPath.c_str(), c.targetPath.c_str()) == 0) SyncDirectory(ParentOf(c.targetPath));
            else error = FileErrorFor(FileAction::OpenOutput, errno);
        }
        if (!commit || error != 0) unlink(c.tempPath.c_str());
    } else if (c.mode == ChannelMode::Output) {
        error = Flush(c);
        if (::close(c.fd) != 0 && error == 0) error = FileErrorFor(FileAction::Write, errno);
    } else {
        ::close(c.fd);
    }
    c = Channel{};
    return error;
}

void Files::CloseFiles(const Site& site) {
    int first = 0;
    for (int channel = 1; channel <= ChannelTable::kMaxChannel; ++channel) {
        if (!IsFile(channel)) continue;
        int error = Close(files_[channel], true);
        channels_.Release(channel);
        if (first == 0) first = error;
    }
    if (first != 0) errors_.RaiseError(first, site);
}

int Files::CloseFilesQuietly() noexcept {
    int first = 0;
    for (int channel = 1; channel <= ChannelTable::kMaxChannel; ++channel) {
        if (!IsFile(channel)) continue;
        int error = 0;
        try {
            error = Close(files_[channel], false);
        } catch (...) {
            error = err::DiskMediaError;
        }
        channels_.Release(channel);
        if (first == 0) first = error;
    }
    return first;
}

}  // namespace kald
