/*
 * Carries commands and events between the supervisor and a station, one encoded message to a
 * datagram. Each sending call encodes a Command or an Event and hands it to SendText; each Take
 * decodes what TakeText reads. Both directions share gone_, which is never cleared once set: from
 * then on sends return false and reads return nothing.
 */
#include "serve/control.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kald::serve {

Endpoint::~Endpoint() {
    if (fd_ >= 0) close(fd_);
}

bool Endpoint::SendText(const std::string& text, bool wait) {
    if (gone_) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would by
    // default end the process.
    const int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
    for (;;) {
        if (send(fd_, text.data(), text.size(), flags) >= 0) return true;
        if (errno == EINTR) continue;
        // Without wait, a full socket fails with EAGAIN and lands here too, so one refused command
        // ends the channel for good.
        gone_ = true;
        return false;
    }
}

std::optional<std::string> Endpoint::TakeText() {
    if (gone_) return std::nullopt;
    for (;;) {
        // The datagram's size first, so that the buffer fits it.
        char probe;
        // MSG_PEEK leaves the datagram queued and MSG_TRUNC returns its full length: a 300-byte
        // message gives 300 although probe holds one byte.
        const ssize_t size = recv(fd_, &probe, 1, MSG_DONTWAIT | MSG_PEEK | MSG_TRUNC);
        if (size < 0 && errno == EINTR) continue;
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
        // A datagram of no bytes is the peer's end on a SEQPACKET socket; an error is as final.
        if (size <= 0) {
            gone_ = true;
            return std::nullopt;
        }
        std::string buffer(static_cast<std::size_t>(size), '\0');
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            gone_ = true;
            return std::nullopt;
        }
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }
}

std::optional<Command> StationChannel::Take() {
    // The loop ends on an empty socket and on a lost peer alike; Gone tells the two apart.
    while (auto text = TakeText()) {
        std::string why;
        if (auto command = DecodeCommand(*text, &why)) return command;
        Log("a command not understood: " + why);
    }
    return std::nullopt;
}

bool StationChannel::Report(const LineState& state) {
    Event e;
    e.kind = Event::Kind::State;
    e.state = state;
    return SendText(Encode(e), true);
}

bool StationChannel::QueueChanged(const std::vector<QueueItem>& items) {
    Event e;
    e.kind = Event::Kind::Queue;
    e.items = items;
    return SendText(Encode(e), true);
}

bool StationChannel::Done(std::int64_t id, SendResult result, const std::string& reason) {
    Event e;
    e.kind = Event::Kind::Done;
    e.id = id;
    e.result = result;
    e.reason = reason;
    return SendText(Encode(e), true);
}

bool StationChannel::Log(const std::string& text) {
    Event e;
    e.kind = Event::Kind::Log;
    e.text = text;
    return SendText(Encode(e), true);
}

bool StationChannel::Happened(const Happening& happening) {
    Event e;
    e.kind = Event::Kind::Happened;
    e.happening = happening;
    return SendText(Encode(e), true);
}

bool SupervisorChannel::Send(const Command& command) { return SendText(Encode(command), false); }

// Unreadable text still yields an event, so a caller that loops until nullopt goes on to the
// messages queued behind it.
std::optional<Event> SupervisorChannel::Take() {
    auto text = TakeText();
    if (!text) return std::nullopt;
    std::string why;
    if (auto event = DecodeEvent(*text, &why)) return event;
    Event e;
    e.kind = Event::Kind::Log;
    e.text = "a message not understood: " + why;
    return e;
}

}  // namespace kald::serve
