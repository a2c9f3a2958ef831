#include "host/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cstring>

#include "base/dos.h"
#include "host/dos_codes.h"

namespace kald::host {

namespace {

// A piece as large as a disk hands over in one read, small enough for the stack.
constexpr std::size_t kPiece = 64 * 1024;

ReadRefusal Refused(FileStep step, int error) { return {DosCodeFor(step, error), std::strerror(error)}; }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// O_NONBLOCK: opening a FIFO for reading would wait for its writer.
constexpr int kOpenForReading = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The file open, when it is a regular one; what it is otherwise.
std::optional<ReadRefusal> Regular(const Descriptor& file, struct stat& st) {
    if (file.Get() < 0) return Refused(FileStep::OpenInput, errno);
    if (::fstat(file.Get(), &st) != 0) return Refused(FileStep::OpenInput, errno);
    if (S_ISDIR(st.st_mode)) return ReadRefusal{dos::kAccessDenied, "a directory, not a regular file"};
    if (!S_ISREG(st.st_mode)) return ReadRefusal{dos::kAccessDenied, "not a regular file"};
    return std::nullopt;
}

// leaf opened in folder, never through a link and never out of it.
int OpenIn(const std::string& folder, const std::string& leaf) {
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string::npos) {
        errno = ENOENT;
        return -1;
    }
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) return -1;
    // O_NOFOLLOW: a link as the last part of the name fails with ELOOP; a plain leaf has no
    // other part to follow.
    return ::openat(dir.Get(), leaf.c_str(), kOpenForReading | O_NOFOLLOW);
}

// upTo: the read stops there, the rest of the file unread.
std::optional<ReadRefusal> ReadOpen(const Descriptor& file, const std::function<void(std::string_view)>& piece,
                                    std::optional<std::uint64_t> most, struct stat& st,
                                    std::uint64_t upTo = UINT64_MAX) {
    if (auto refused = Regular(file, st)) return refused;
    if (most && static_cast<std::uint64_t>(st.st_size) > *most)
        return ReadRefusal{dos::kAccessDenied, "larger than " + std::to_string(*most) + " bytes"};
    std::array<char, kPiece> buffer;
    std::uint64_t total = 0;
    while (total < upTo) {
        const ssize_t n = ::read(file.Get(), buffer.data(), std::min<std::uint64_t>(buffer.size(), upTo - total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Refused(FileStep::Read, errno);
        if (n == 0) return std::nullopt;
        total += static_cast<std::uint64_t>(n);
        // A file may grow while it is read.
        if (most && total > *most)
            return ReadRefusal{dos::kAccessDenied, "larger than " + std::to_string(*most) + " bytes"};
        piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return std::nullopt;
}

}  // namespace

std::optional<ReadRefusal> ReadRegularFile(const std::string& path, const std::function<void(std::string_view)>& piece,
                                           std::optional<std::uint64_t> most) {
    struct stat st {};
    return ReadOpen(Descriptor(::open(path.c_str(), kOpenForReading)), piece, most, st);
}

std::optional<ReadRefusal> ReadRegularFileIn(const std::string& folder, const std::string& leaf,
                                             const std::function<void(std::string_view)>& piece, struct stat* st) {
    struct stat own {};
    return ReadOpen(Descriptor(OpenIn(folder, leaf)), piece, std::nullopt, st ? *st : own);
}

std::optional<ReadRefusal> ReadRegularHeadIn(const std::string& folder, const std::string& leaf, std::size_t bytes,
                                             std::string* head, struct stat* st) {
    struct stat own {};
    head->clear();
    return ReadOpen(
        Descriptor(OpenIn(folder, leaf)), [&](std::string_view piece) { *head += piece; }, std::nullopt,
        st ? *st : own, bytes);
}

bool IsRegularFileIn(const std::string& folder, const std::string& leaf) {
    struct stat st {};
    return !Regular(Descriptor(OpenIn(folder, leaf)), st);
}

}  // namespace kald::host
