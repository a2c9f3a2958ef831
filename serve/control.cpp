#include "serve/control.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>

namespace kald::serve {

namespace {

using nlohmann::json;

const char* OpName(Command::Op op) {
    switch (op) {
    case Command::Op::Queue: return "queue";
    case Command::Op::Pause: return "pause";
    case Command::Op::Resume: return "resume";
    case Command::Op::Cancel: return "cancel";
    }
    return "";
}

json Nullable(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }
json Nullable(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

struct Bad {
    std::string why;
};

const json& Field(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end()) throw Bad{std::string("no \"") + key + "\""};
    return *it;
}
std::string Text(const json& j, const char* key, bool required = true) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        if (required) throw Bad{std::string("no \"") + key + "\""};
        return {};
    }
    if (!it->is_string()) throw Bad{std::string("\"") + key + "\" is not a string"};
    return it->get<std::string>();
}
std::int64_t Number(const json& j, const char* key) {
    const json& v = Field(j, key);
    if (!v.is_number_integer()) throw Bad{std::string("\"") + key + "\" is not a whole number"};
    return v.get<std::int64_t>();
}
std::optional<std::int64_t> MaybeNumber(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return Number(j, key);
}

json Parse(std::string_view text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) throw Bad{"not JSON"};
    if (!j.is_object()) throw Bad{"not a JSON object"};
    return j;
}

template <typename T, typename F>
std::optional<T> Decode(std::string_view text, std::string* why, F&& decode) {
    try {
        return decode(Parse(text));
    } catch (const Bad& bad) {
        if (why) *why = bad.why;
    } catch (const json::exception& e) {
        if (why) *why = e.what();
    }
    return std::nullopt;
}

}  // namespace

std::string Encode(const Command& c) {
    json j = {{"op", OpName(c.op)}};
    if (c.id) j["id"] = *c.id;
    if (c.op == Command::Op::Queue) {
        j["path"] = c.path;
        j["name"] = c.name;
    }
    return j.dump();
}

std::string Encode(const Event& e) {
    json j;
    switch (e.kind) {
    case Event::Kind::State:
        j = {{"ev", "state"},          {"state", e.state.state},       {"bytes", e.state.bytes},
             {"total", Nullable(e.state.total)}, {"program", e.state.program}, {"file", e.state.file},
             {"pausedBy", Nullable(e.state.pausedBy)}, {"since", e.state.since}, {"reason", e.state.reason}};
        break;
    case Event::Kind::Queue: {
        json items = json::array();
        for (const auto& item : e.items) items.push_back({{"id", item.id}, {"name", item.name}, {"path", item.path}});
        j = {{"ev", "queue"}, {"items", std::move(items)}};
        break;
    }
    case Event::Kind::Done: j = {{"ev", "done"}, {"id", e.id}, {"result", e.result}, {"reason", e.reason}}; break;
    case Event::Kind::Log: j = {{"ev", "log"}, {"text", e.text}}; break;
    }
    // A name or a reason from outside may hold any byte: what is not UTF-8 is replaced, not
    // a reason to lose the message.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Command> DecodeCommand(std::string_view text, std::string* why) {
    return Decode<Command>(text, why, [](const json& j) {
        Command c;
        const std::string op = Text(j, "op");
        if (op == "queue") {
            c.op = Command::Op::Queue;
            c.id = Number(j, "id");
            c.path = Text(j, "path");
            c.name = Text(j, "name");
            if (c.path.empty() || c.path.front() != '/') throw Bad{"\"path\" is not absolute"};
        } else if (op == "pause") {
            c.op = Command::Op::Pause;
        } else if (op == "resume") {
            c.op = Command::Op::Resume;
        } else if (op == "cancel") {
            c.op = Command::Op::Cancel;
            c.id = MaybeNumber(j, "id");
        } else {
            throw Bad{"\"op\" \"" + op + "\" is not queue, pause, resume or cancel"};
        }
        return c;
    });
}

std::optional<Event> DecodeEvent(std::string_view text, std::string* why) {
    return Decode<Event>(text, why, [](const json& j) {
        Event e;
        const std::string ev = Text(j, "ev");
        if (ev == "state") {
            e.kind = Event::Kind::State;
            LineState& s = e.state;
            s.state = Text(j, "state");
            static const char* const kStates[] = {"opening", "idle", "receiving", "sending", "paused", "down"};
            bool known = false;
            for (const char* k : kStates) known = known || s.state == k;
            if (!known) throw Bad{"\"state\" \"" + s.state + "\" is not a line's state"};
            s.bytes = j.contains("bytes") ? Number(j, "bytes") : 0;
            s.total = MaybeNumber(j, "total");
            s.program = Text(j, "program", false);
            s.file = Text(j, "file", false);
            if (const auto by = Text(j, "pausedBy", false); !by.empty()) s.pausedBy = by;
            s.since = Text(j, "since", false);
            s.reason = Text(j, "reason", false);
        } else if (ev == "queue") {
            e.kind = Event::Kind::Queue;
            const json& items = Field(j, "items");
            if (!items.is_array()) throw Bad{"\"items\" is not an array"};
            for (const json& item : items) {
                if (!item.is_object()) throw Bad{"an item is not an object"};
                e.items.push_back({Number(item, "id"), Text(item, "name"), Text(item, "path")});
            }
        } else if (ev == "done") {
            e.kind = Event::Kind::Done;
            e.id = Number(j, "id");
            e.result = Text(j, "result");
            if (e.result != "done" && e.result != "error" && e.result != "cancelled")
                throw Bad{"\"result\" \"" + e.result + "\" is not done, error or cancelled"};
            e.reason = Text(j, "reason", false);
        } else if (ev == "log") {
            e.kind = Event::Kind::Log;
            e.text = Text(j, "text");
        } else {
            throw Bad{"\"ev\" \"" + ev + "\" is not state, queue, done or log"};
        }
        return e;
    });
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

Endpoint::~Endpoint() {
    if (fd_ >= 0) close(fd_);
}

bool Endpoint::SendText(const std::string& text, bool wait) {
    if (gone_) return false;
    const int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
    for (;;) {
        if (send(fd_, text.data(), text.size(), flags) >= 0) return true;
        if (errno == EINTR) continue;
        gone_ = true;
        return false;
    }
}

std::optional<std::string> Endpoint::TakeText() {
    if (gone_) return std::nullopt;
    for (;;) {
        // The datagram's size first, so that the buffer fits it.
        char probe;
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

bool StationChannel::Done(std::int64_t id, const std::string& result, const std::string& reason) {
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

bool SupervisorChannel::Send(const Command& command) { return SendText(Encode(command), false); }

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
