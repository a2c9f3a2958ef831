#include "host/unwaited_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kald::host {

UnwaitedLines::UnwaitedLines(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    socket_ = S_ISSOCK(st.st_mode);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        own_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
}

UnwaitedLines::~UnwaitedLines() {
    if (own_ >= 0) ::close(own_);
}

long UnwaitedLines::WriteNow(std::string_view text) {
    for (;;) {
        ssize_t n;
        if (own_ >= 0) {
            n = ::write(own_, text.data(), text.size());
        } else if (socket_) {
            n = ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            // A regular file takes what it is given at once; anything else only when it
            // says it has room.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return -1;
            n = ::write(fd_, text.data(), text.size());
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

bool UnwaitedLines::Write(std::string_view text) {
    if (!rest_.empty()) {
        const long n = WriteNow(rest_);
        if (n > 0) rest_.erase(0, static_cast<std::size_t>(n));
        // The line that finds the one before it still unfinished is dropped.
        if (!rest_.empty()) return false;
    }
    const long n = WriteNow(text);
    if (n <= 0) return false;
    if (static_cast<std::size_t>(n) < text.size()) rest_.assign(text.substr(static_cast<std::size_t>(n)));
    return rest_.empty();
}

}  // namespace kald::host
