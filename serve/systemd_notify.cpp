#include "serve/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kald::serve {

namespace {

// systemd's notification is one datagram to the socket NOTIFY_SOCKET names ("@" for the
// abstract namespace): written here rather than through libsystemd, whose dependencies every
// process of the server would otherwise load for a few words.
void Notify(const std::string& text) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || (path[0] != '/' && path[0] != '@')) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path, length);
    if (path[0] == '@') address.sun_path[0] = '\0';
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    (void)!sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
    close(fd);
}

// The watchdog's interval, when the unit has one for this process.
std::optional<std::uint64_t> WatchdogUsec() {
    const char* usec = std::getenv("WATCHDOG_USEC");
    if (!usec) return std::nullopt;
    if (const char* pid = std::getenv("WATCHDOG_PID"); pid && std::strtol(pid, nullptr, 10) != getpid()) return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(usec, &end, 10);
    if (end == usec || *end != '\0' || value == 0) return std::nullopt;
    return value;
}

}  // namespace

SystemdNotify::SystemdNotify(Clock::TimePoint now) : enabled_(std::getenv("NOTIFY_SOCKET") != nullptr) {
    // Pinged twice as often as the unit asks, so that a busy moment does not miss it.
    if (const auto usec = enabled_ ? WatchdogUsec() : std::nullopt) {
        watchdog_ = std::chrono::microseconds(*usec / 2);
        next_ = now;
    }
}

void SystemdNotify::Ready(const std::string& status) {
    ready_ = true;
    if (enabled_) Notify("READY=1\nSTATUS=" + status);
}

void SystemdNotify::Status(const std::string& status) {
    if (enabled_ && ready_) Notify("STATUS=" + status);
}

void SystemdNotify::Stopping() {
    if (enabled_) Notify("STOPPING=1");
}

std::optional<Clock::TimePoint> SystemdNotify::Due() const {
    if (!watchdog_) return std::nullopt;
    return next_;
}

void SystemdNotify::Ping(Clock::TimePoint now) {
    if (!watchdog_ || now < next_) return;
    Notify("WATCHDOG=1");
    next_ = now + *watchdog_;
}

}  // namespace kald::serve
