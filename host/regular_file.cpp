#include "host/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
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

}  // namespace

std::optional<ReadRefusal> ReadRegularFile(const std::string& path, const std::function<void(std::string_view)>& piece,
                                           std::optional<std::uint64_t> most) {
    // O_NONBLOCK: opening a FIFO for reading would wait for its writer.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) return Refused(FileStep::OpenInput, errno);
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0) return Refused(FileStep::OpenInput, errno);
    if (S_ISDIR(st.st_mode)) return ReadRefusal{dos::kAccessDenied, "a directory, not a regular file"};
    if (!S_ISREG(st.st_mode)) return ReadRefusal{dos::kAccessDenied, "not a regular file"};
    if (most && static_cast<std::uint64_t>(st.st_size) > *most)
        return ReadRefusal{dos::kAccessDenied, "larger than " + std::to_string(*most) + " bytes"};
    std::array<char, kPiece> buffer;
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Refused(FileStep::Read, errno);
        if (n == 0) return std::nullopt;
        total += static_cast<std::uint64_t>(n);
        // A file may grow while it is read.
        if (most && total > *most)
            return ReadRefusal{dos::kAccessDenied, "larger than " + std::to_string(*most) + " bytes"};
        piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

}  // namespace kald::host
