#pragma once
// The channel between the server's supervisor and one station: one end each of a
// socketpair(AF_UNIX, SOCK_SEQPACKET), one datagram a message, each a JSON object. The
// supervisor asks ({"op":...}); the station tells ({"ev":...}) what its line is doing, what
// its queue holds, how a queued send ended, and lines for the server's log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kald::serve {

// What a station is started with (kald serve --station NAME --control-fd FD --config FILE
// [--journal PATH]); its working directory is the machine's folder.
struct StationStart {
    std::string name;
    int controlFd = -1;
    std::string config;   // kald.toml, absolute
    std::string journal;  // empty: no journal
    std::string spool;    // where the journal's rows wait while its database is out of reach
    std::string server;   // the name the journal's rows carry
};

// Supervisor to station.
struct Command {
    enum class Op { Queue, Pause, Resume, Cancel };
    Op op = Op::Pause;
    std::optional<std::int64_t> id;  // Queue: always; Cancel: a queued send, else the one under way
    std::string path;                // Queue: the file, absolute
    std::string name;                // Queue: the name it goes by ("O1234.NC")

    bool operator==(const Command&) const = default;
};

struct QueueItem {
    std::int64_t id = 0;
    std::string name;
    std::string path;

    bool operator==(const QueueItem&) const = default;
};

// What a line is doing, as the station reports it at each change and while bytes move.
struct LineState {
    std::string state = "opening";  // opening, idle, receiving, sending, paused, down
    std::int64_t bytes = 0;
    std::optional<std::int64_t> total;
    std::string program;
    std::string file;
    std::optional<std::string> pausedBy;  // dc3, cts, operator
    std::string since;                    // when the state began, UTC ISO 8601
    std::string reason;

    bool operator==(const LineState&) const = default;
};

// Station to supervisor.
struct Event {
    enum class Kind { State, Queue, Done, Log };
    Kind kind = Kind::Log;
    LineState state;               // State
    std::vector<QueueItem> items;  // Queue
    std::int64_t id = 0;           // Done
    std::string result;            // Done: done, error, cancelled
    std::string reason;            // Done
    std::string text;              // Log

    bool operator==(const Event&) const = default;
};

std::string Encode(const Command& command);
std::string Encode(const Event& event);
// A message that is no JSON object of its kind is refused with why (one line).
std::optional<Command> DecodeCommand(std::string_view text, std::string* why = nullptr);
std::optional<Event> DecodeEvent(std::string_view text, std::string* why = nullptr);

// The moment as the channel writes it: UTC, ISO 8601 to the second ("2027-01-02T05:47:16Z").
std::string UtcNow();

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
    bool Done(std::int64_t id, const std::string& result, const std::string& reason = {});
    bool Log(const std::string& text);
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
