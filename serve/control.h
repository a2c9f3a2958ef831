#pragma once
// The channel between the server's supervisor and one station: one end each of a
// socketpair(AF_UNIX, SOCK_SEQPACKET), one datagram a message, each a JSON object. The
// supervisor asks ({"op":...}); the station tells ({"ev":...}) what its line is doing, what
// its queue holds, how a queued send ended, and lines for the server's log.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serve/protocol.h"

namespace kald::serve {

// What a station is started with (kald serve --station NAME --control-fd FD); its working
// directory is the machine's folder, and the rest comes as the channel's first command.
struct StationStart {
    std::string name;
    int controlFd = -1;
};

// One end of the channel. It owns the descriptor. A message is read whole or not at all and
// never waits. The station's messages wait for room in the socket, which a supervisor that
// reads always makes; the supervisor's never wait: a station that has let its commands pile
// up is not listening. A peer gone (the other end closed, or a send refused) marks the end
// Gone.
class Endpoint {
public:
    explicit Endpoint(int fd) : fd_(fd) {}
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Readable when a message waits or the peer has gone.
    int Fd() const { return fd_; }
    bool Gone() const { return gone_; }

protected:
    // wait: whether to wait for room; a supervisor never waits for one station.
    bool SendText(const std::string& text, bool wait);
    // The next message's text; nullopt when none waits (or the peer has gone).
    std::optional<std::string> TakeText();

private:
    int fd_;
    bool gone_ = false;
};

// The station's end.
class StationChannel : public Endpoint {
public:
    using Endpoint::Endpoint;

    // The next command; nullopt when none waits. One that cannot be read is told back as a
    // log line and skipped.
    std::optional<Command> Take();

    // Each returns false once the supervisor has gone: the station then ends the orderly way.
    bool Report(const LineState& state);
    bool QueueChanged(const std::vector<QueueItem>& items);
    bool Done(std::int64_t id, SendResult result, const std::string& reason = {});
    bool Log(const std::string& text);
    bool Happened(const Happening& happening);
};

// The supervisor's end.
class SupervisorChannel : public Endpoint {
public:
    using Endpoint::Endpoint;

    bool Send(const Command& command);
    // The next event; nullopt when none waits. One that cannot be read comes as a log line
    // saying so, so that a faulty station is heard of and not taken at its word.
    std::optional<Event> Take();
};

}  // namespace kald::serve
