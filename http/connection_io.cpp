/*
 * Moves request and answer bytes between a non-blocking socket and httplib, through the buffers a
 * Connection carries. Reads use up what has already arrived before they turn to the socket; writes
 * gather in memory until they outgrow the limit or Flush is called, so an answer needs a Flush at
 * its end. A failed write is remembered and fails the later ones. The memory stream offers the
 * same interface with no socket behind it.
 */
#include "http/connection_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace kald::web {

namespace {

// Answer bytes gathered before they are written: an answer up to this size goes out whole.
constexpr std::size_t kGathered = 64 << 10;

}  // namespace

// The connection owns its descriptor: destroying the object closes the socket.
Connection::~Connection() {
    if (fd >= 0) ::close(fd);
}

// Only bytes past used count: with "GET / HTTP/1.1\r\n\r\n" in the buffer this is true at used 0
// and false at used 18, when the head has been read.
bool Connection::HeadIn() const {
    const std::string_view rest = std::string_view(in).substr(used);
    return rest.find("\r\n\r\n") != std::string_view::npos || rest.find("\n\n") != std::string_view::npos;
}

// For a family other than IPv4 or IPv6 the text is empty and *port keeps its value.
std::string Address(const sockaddr_storage& ss, int* port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        *port = ntohs(in.sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        *port = ntohs(in6.sin6_port);
    }
    return text;
}

// The stall time bounds each wait for room, not the whole write, so a slow client that keeps
// taking bytes is not cut off.
bool WriteAll(int fd, std::string_view first, std::string_view second, std::chrono::milliseconds stall) {
    while (!first.empty() || !second.empty()) {
        iovec parts[2];
        std::size_t count = 0;
        for (const std::string_view part : {first, second})
            if (!part.empty()) parts[count++] = {const_cast<char*>(part.data()), part.size()};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(stall.count())) <= 0) return false;
            continue;
        }
        auto taken = static_cast<std::size_t>(n);
        // A short write may end in either part: with 10 and 100 bytes to send and 30 taken, first
        // loses its 10 and second loses 20.
        const std::size_t fromFirst = std::min(taken, first.size());
        first.remove_prefix(fromFirst);
        second.remove_prefix(taken - fromFirst);
    }
    return true;
}

// The size goes out in hex, so 26 bytes start with "1a". An empty payload would give the zero
// chunk that ends a chunked body.
std::string Chunk(std::string_view payload) {
    char size[24];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", payload.size());
    std::string chunk(size, static_cast<std::size_t>(n));
    chunk.append(payload);
    chunk.append("\r\n");
    return chunk;
}


bool ConnectionStream::is_readable() const { return c_.used < c_.in.size() || Wait(POLLIN); }

// Returns 0 when the client has closed and -1 on an error or a stall. It may give fewer bytes than
// asked for, as it never joins buffered bytes with new ones.
ssize_t ConnectionStream::read(char* ptr, std::size_t size) {
    if (c_.used == c_.in.size()) {
        // What is asked of the client (a 100 Continue) goes out before its answer is awaited.
        if (!Flush()) return -1;
        c_.in.clear();
        c_.used = 0;
        for (;;) {
            if (!Wait(POLLIN)) return -1;
            char buffer[16 << 10];
            const ssize_t n = ::recv(c_.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c_.in.assign(buffer, static_cast<std::size_t>(n));
                break;
            }
            if (n == 0) return 0;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        }
    }
    // What does not fit in ptr stays in the buffer for the next read, or for the next request.
    const std::size_t n = std::min(size, c_.in.size() - c_.used);
    std::copy_n(c_.in.data() + c_.used, n, ptr);
    c_.used += n;
    return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, std::size_t size) {
    if (failed_) return -1;
    if (c_.out.size() + size <= kGathered) {
        c_.out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    // Gathered bytes go first to keep the order, and the new ones are sent without being copied:
    // 60 KiB gathered plus 8 KiB passes the 64 KiB limit, so both leave here.
    const bool ok = WriteAll(c_.fd, c_.out, std::string_view(ptr, size), stall_);
    c_.out.clear();
    failed_ = !ok;
    return ok ? static_cast<ssize_t>(size) : -1;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = c_.remoteIp;
    port = c_.remotePort;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    ip = c_.localIp;
    port = c_.localPort;
}

bool ConnectionStream::Flush() {
    // With nothing gathered, an earlier failure must still be reported.
    if (c_.out.empty()) return !failed_;
    failed_ = failed_ || !WriteAll(c_.fd, c_.out, {}, stall_);
    c_.out.clear();
    return !failed_;
}

// A hang-up or socket error also ends the wait as true; the recv that follows finds out which it
// was.
bool ConnectionStream::Wait(short events) const {
    pollfd p{c_.fd, events, 0};
    int n;
    while ((n = ::poll(&p, 1, static_cast<int>(stall_.count()))) < 0 && errno == EINTR) {
    }
    return n > 0;
}

// At the end of the text this returns 0, which reads as a closed connection.
ssize_t MemoryStream::read(char* ptr, std::size_t size) {
    const std::size_t n = std::min(size, in_.size() - at_);
    std::copy_n(in_.data() + at_, n, ptr);
    at_ += n;
    return static_cast<ssize_t>(n);
}

void MemoryStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = "127.0.0.1";
    port = 0;
}

void MemoryStream::get_local_ip_and_port(std::string& ip, int& port) const {
    ip = "127.0.0.1";
    port = 0;
}

}  // namespace kald::web
