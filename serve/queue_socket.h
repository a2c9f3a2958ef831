#pragma once
// Where the running server answers kald queue: a SOCK_SEQPACKET socket in a folder of the
// server's user ($XDG_RUNTIME_DIR/kald/, mode 0700), one JSON request a connection and one
// JSON answer.

#include <optional>
#include <string>

namespace kald::serve {

// The socket's path; nullopt with why when XDG_RUNTIME_DIR gives no place for it.
std::optional<std::string> QueueSocketPath(std::string* why);

// The server's end: makes the folder (refusing one another user could reach), finds out
// whether another server answers there already, and listens. The descriptor, or with why
// kAnotherServer when one answers there, -1 when the socket cannot be made.
inline constexpr int kAnotherServer = -2;
int ListenForQueue(const std::string& path, std::string* why);

// Whether the peer of a connected socket runs as this process's user.
bool PeerIsOwnUser(int fd);
// Who asks over a connected socket, as the kernel says (never as the asker claims): empty when
// it is this very process (the web view, which names its own users), else the name of the
// peer's user (its number when the system names none).
std::string PeerAsker(int fd);

// The client's end: sends the request and waits for the answer; nullopt with why when no
// server answers.
std::optional<std::string> AskServer(const std::string& path, const std::string& request, std::string* why);

}  // namespace kald::serve
