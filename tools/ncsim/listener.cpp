/*
 * Opens a non-blocking listening socket on the first of a host's addresses that can be bound, and
 * hands out one waiting connection per call. The constructor resolves, binds and asks the system
 * for the port; Url and Accept then only use what it left.
 */
#include "tools/ncsim/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace kald::ncsim {

TcpListener::TcpListener(const std::string& host, int port) : host_(host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int e = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); e != 0)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), host + ": " + gai_strerror(e));
    // Holds the errno of the last address that failed, reported only when none could be bound.
    int error = 0;
    for (const addrinfo* a = found; a && !fd_; a = a->ai_next) {
        UniqueFd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        const int on = 1;
        // Lets a restarted simulator bind the port while old connections linger in TIME_WAIT.
        if (s) ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (s && ::bind(s.get(), a->ai_addr, a->ai_addrlen) == 0 && ::listen(s.get(), 1) == 0) fd_ = std::move(s);
        else error = errno;
    }
    ::freeaddrinfo(found);
    if (!fd_) throw std::system_error(error, std::generic_category(), host + ":" + service);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&bound), &size);
    // A requested port 0 becomes a real number only here, read back in network byte order.
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

std::string TcpListener::Url() const {
    // A colon marks an IPv6 address, whose brackets keep its own colons apart from the one before
    // the port.
    const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    return "tcp://" + host + ":" + std::to_string(port_);
}

UniqueFd TcpListener::Accept() const { return UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)); }

}  // namespace kald::ncsim
