/*
 * Both ends of the queue's Unix socket: where it lies, how the server opens it, who is calling,
 * and how a client asks one question. The server takes its path from QueueSocketPath and listens
 * through ListenForQueue, and a client hands the same path to AskServer. The sockets are
 * SOCK_SEQPACKET, so one send is one whole message and no length or end mark is needed. Failures
 * travel in errno as far as Why, which puts them into words, so no other call may change errno in
 * between.
 */
#include "serve/queue_socket.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kald::serve {

namespace {

constexpr const char* kSocketName = "serve.socket";
constexpr int kAnswerMs = 10000;

std::string Why(const std::string& what) { return what + ": " + std::strerror(errno); }

bool Address(const std::string& path, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    // The path needs room for its closing NUL: with Linux's 108 bytes, 107 characters fit and 108
    // are refused rather than cut short.
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int Connect(const std::string& path) {
    sockaddr_un address;
    if (!Address(path, &address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may change errno, and the callers report the error of connect.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<std::string> QueueSocketPath(std::string* why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') {
        *why = "XDG_RUNTIME_DIR is not set to a folder of this user";
        return std::nullopt;
    }
    return std::string(runtime) + "/kald/" + kSocketName;
}

int ListenForQueue(const std::string& path, std::string* why) {
    const std::string folder = path.substr(0, path.rfind('/'));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = Why(folder);
        return -1;
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test below, wherever it points.
    if (lstat(folder.c_str(), &info) != 0) {
        *why = Why(folder);
        return -1;
    }
    // The socket is only as private as its folder.
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        *why = folder + ": not a folder of this user's alone (mode 0700)";
        return -1;
    }
    // Has to come before the unlink, which would otherwise take the name away from a server that
    // is still running.
    if (const int other = Connect(path); other >= 0) {
        close(other);
        *why = path + ": another kald serve answers there";
        return kAnotherServer;
    }
    unlink(path.c_str());  // what a server that did not end left behind
    sockaddr_un address;
    if (!Address(path, &address)) {
        *why = path + ": too long a path for a socket";
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = Why("socket");
        return -1;
    }
    // listen comes last: until then a connect is refused, so nobody gets in before the mode is
    // set.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
        *why = Why(path);
        close(fd);
        return -1;
    }
    return fd;
}

bool PeerIsOwnUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, not the caller's message. If they cannot be had, the
    // answer is no.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

std::string PeerAsker(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // "?" and not an empty string: QueueDesk::Answer takes an empty asker as leave to believe the
    // name in the request, which is meant only for this same process, told by its pid below.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return "?";
    if (peer.pid == getpid()) return {};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The name lies in buffer and is copied into the returned string before buffer goes. A user
    // without an entry is given by number, such as "1000".
    if (getpwuid_r(peer.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && *found->pw_name)
        return found->pw_name;
    return std::to_string(peer.uid);
}

std::optional<std::string> AskServer(const std::string& path, const std::string& request, std::string* why) {
    const int fd = Connect(path);
    if (fd < 0) {
        *why = Why("no kald serve answers at " + path);
        return std::nullopt;
    }
    std::optional<std::string> answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        *why = Why(path);
    } else {
        pollfd wait{fd, POLLIN, 0};
        char probe;
        ssize_t size = 0;
        if (poll(&wait, 1, kAnswerMs) <= 0) *why = "kald serve at " + path + " did not answer";
        else if ((size = recv(fd, &probe, 1, MSG_PEEK | MSG_TRUNC)) <= 0) *why = "kald serve at " + path + " hung up";
        else {
            std::string text(static_cast<std::size_t>(size), '\0');
            if (recv(fd, text.data(), text.size(), 0) == size) answer = std::move(text);
            else *why = Why(path);
        }
    }
    close(fd);
    return answer;
}

}  // namespace kald::serve
