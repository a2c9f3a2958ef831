#pragma once
// The one feed of what the server's lines do, for everything outside the server that hears of
// it (the metrics, the broker, the notifications): each change of a line's state, with who
// holds it, the line gone down and come up again, each thing a station tells it happened, and
// how each queued send ended. It is told on the supervisor's thread; a listener must return at
// once and must not change the lines.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "serve/protocol.h"

namespace kald::serve {

struct ServerEvent {
    enum class Kind {
        State,     // the line's state changed (or its queue, or its restarts)
        Down,      // it was not down and now is
        Up,        // it was down and listens again
        Happened,  // see happening
        SendEnded, // a queued send ended, see result
    };
    ServerEvent(Kind k, const Line& l) : kind(k), line(l) {}
    Kind kind;
    const Line& line;  // the line as it is now
    const Happening* happening = nullptr;  // Happened
    SendResult result = SendResult::Done;  // SendEnded
    std::string reason;                    // SendEnded: why it did not end well
    std::string retryAt;                   // State, Down: when a line down is tried again
};

// What happened, as the broker's event topic carries it: one JSON object with "event" (down,
// up, received, sent, failed, parity, answered, not-found, review), "machine", "server", "at"
// and the event's own fields; empty for a change of state alone.
std::string EventText(const ServerEvent& event, const std::string& server);

class EventFeed {
public:
    using Listener = std::function<void(const ServerEvent&)>;
    void Listen(Listener listener) { listeners_.push_back(std::move(listener)); }
    bool Heard() const { return !listeners_.empty(); }
    // The server ends: its lines going down are its own doing, not news.
    void Ending() { ending_ = true; }

    // Each change of the line, as the server's picture of the lines tells it.
    void Changed(const Line& line, const std::string& retryAt = {});
    void Happened(const Line& line, const Happening& happening);
    void SendEnded(const Line& line, SendResult result, const std::string& reason);

private:
    void Tell(const ServerEvent& event) const;

    std::vector<Listener> listeners_;
    bool ending_ = false;
    std::map<std::string, bool> down_;  // by line: whether it was down at its last change
};

}  // namespace kald::serve
