// The connection's socket: found among the process's own, so that its keepalive can be set and
// what the kernel still holds of the output be asked.

#include "gensio/gensio_serial_line.h"

namespace kald::host::gensio_line {


// What the kernel still holds of the output of a socket: not yet acknowledged by the peer.
std::optional<std::size_t> SocketBacklog(int fd) {
    int outq = 0;
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &outq) != 0) return std::nullopt;
    return static_cast<std::size_t>(std::max(outq, 0));
}

void GensioLine::WatchSocket() {
    // gensio does not hand out the connection's descriptor; the connection is known by its
    // two ends, the local port and the server's address, among the process's own sockets.
    std::string localPort;
    sockaddr_storage far{};
    gensiods farSize = 0;
    for (int depth = 0; depth < 4; ++depth) {
        char port[16] = "0";
        gensiods len = sizeof port;
        if (localPort.empty() && gensio_control(io_, depth, GENSIO_CONTROL_GET, GENSIO_CONTROL_LPORT, port, &len) == 0)
            localPort.assign(port, std::min<std::size_t>(len, sizeof port));
        gensiods size = sizeof far;
        if (farSize == 0 && gensio_control(io_, depth, GENSIO_CONTROL_GET, GENSIO_CONTROL_RADDR_BIN,
                                           reinterpret_cast<char*>(&far), &size) == 0)
            farSize = size;
    }
    if (localPort.empty() || farSize == 0) return;
    const int port = std::atoi(localPort.c_str());
    int fd = -1;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(fds)) {
            const int candidate = std::atoi(entry->d_name);
            if (entry->d_name[0] == '.' || candidate == ::dirfd(fds)) continue;
            sockaddr_storage near{}, peer{};
            socklen_t nearSize = sizeof near, peerSize = sizeof peer;
            if (::getsockname(candidate, reinterpret_cast<sockaddr*>(&near), &nearSize) != 0 ||
                ::getpeername(candidate, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
                continue;
            const int nearPort = near.ss_family == AF_INET6  ? ntohs(reinterpret_cast<sockaddr_in6&>(near).sin6_port)
                                 : near.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(near).sin_port)
                                                             : -1;
            if (nearPort == port && peerSize == farSize && std::memcmp(&peer, &far, peerSize) == 0) {
                fd = candidate;
                break;
            }
        }
        ::closedir(fds);
    }
    if (fd < 0) return;
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kIdleS, sizeof kIdleS);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kProbeEveryS, sizeof kProbeEveryS);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kProbes, sizeof kProbes);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedMs, sizeof kUnacknowledgedMs);
    socket_ = fd;
}

}  // namespace kald::host::gensio_line
