#pragma once
// What the server's processes say to each other, one JSON object a message: the supervisor's
// commands to a station and the station's events back (the control channel), a request to the
// queue socket and its answer (kald queue, the web view), and a line's state as the journal
// shares it. Each shape is written and read here only. A message read from outside is taken
// whole or refused with one line saying why; no field of the wrong type gets past the reader.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_state.h"
#include "host/profiles.h"

namespace kald::serve {

struct QueueItem {
    std::int64_t id = 0;
    std::string name;
    std::string path;
    std::string by;  // who queued it; empty: not known

    bool operator==(const QueueItem&) const = default;
};

// What a line is doing, as the station reports it at each change and while bytes move.
struct LineState {
    LineStatus state = LineStatus::Opening;
    std::int64_t bytes = 0;
    std::optional<std::int64_t> total;
    std::string program;
    std::string file;
    std::optional<Holder> pausedBy;  // paused: who holds the send
    std::string since;               // when the state began, UTC ISO 8601
    std::string reason;

    bool operator==(const LineState&) const = default;
};

// A line as the supervisor knows it: what its station last reported, the sends queued for it,
// and how often its station was started again.
struct Line {
    std::string name;
    LineState state;               // as its station reported it, or down as the supervisor saw it
    std::vector<QueueItem> queue;  // the sends not yet ended, the one under way first
    int restarts = 0;

    bool operator==(const Line&) const = default;
};

// What a station runs: the profile and the shop's keys the supervisor loaded, handed over the
// channel, so that a station started again after a crash runs what its supervisor runs, and
// no database's URL is on a command line.
struct StationSetup {
    host::MachineProfile machine;
    std::string journal;  // a path or a database's URL; empty: no journal
    std::string spool;    // where the journal's rows wait while its database is out of reach
    std::string server;   // the name the journal's rows carry

    bool operator==(const StationSetup&) const = default;
};

// Supervisor to station.
struct Command {
    enum class Op { Queue, Pause, Resume, Cancel, Setup };
    Op op = Op::Pause;
    std::optional<std::int64_t> id;  // Queue: always; Cancel: a queued send, else the one under way
    std::string path;                // Queue: the file, absolute
    std::string name;                // Queue: the name it goes by ("O1234.NC")
    std::string by;                  // Queue: who queued it
    StationSetup setup;              // Setup: the first command a station is given, and once

    bool operator==(const Command&) const = default;
};

enum class SendResult { Done, Error, Cancelled };
std::string_view NameOf(SendResult result);

// Something a station's line did that those outside the server may want to hear of: a program
// filed, one sent, a reception kept as FAILED-, characters with a parity fault, a request
// answered (or answered that what it asked is not there), a program waiting to be reviewed.
struct Happening {
    enum class What { Received, Sent, Failed, Parity, Answered, NotFound, Review };
    What what = What::Received;
    std::string program;  // "O1234", when known
    std::string file;     // the file as filed or sent ("O1234.NC", "FAILED-...NC")
    std::int64_t bytes = 0;
    std::string sha256;   // Received, Sent: the program's digest, as the journal counts it
    std::int64_t faults = 0;  // Parity: characters with a parity fault
    std::string reason;   // Failed: why; Answered, NotFound: what was asked

    bool operator==(const Happening&) const = default;
};
std::string_view NameOf(Happening::What what);

// Station to supervisor.
struct Event {
    enum class Kind { State, Queue, Done, Log, Happened };
    Kind kind = Kind::Log;
    LineState state;               // State
    std::vector<QueueItem> items;  // Queue
    std::int64_t id = 0;           // Done
    SendResult result = SendResult::Done;  // Done
    std::string reason;            // Done
    std::string text;              // Log
    Happening happening;           // Happened

    bool operator==(const Event&) const = default;
};

// A request to the queue socket.
struct QueueRequest {
    enum class Op { List, Queue, Pause, Resume, Cancel, Waiting, Release, Reject };
    Op op = Op::List;
    std::string machine;             // all but List and Waiting
    std::string path;                // Queue: the file, absolute
    std::optional<std::int64_t> id;  // Cancel: a queued send; none: the send under way
    // The web view's user who asks; taken only from the view, which is in the server's own
    // process: any other asker is the local user it runs as.
    std::string by;
    std::string program;  // Release, Reject: "O1234"

    bool operator==(const QueueRequest&) const = default;
};

// A program that waits for review, as kald review --list shows it.
struct WaitingProgram {
    std::string machine;
    std::string name;  // "O1234.NC"
    std::string came;  // when its punch was filed, UTC ISO 8601
    std::int64_t bytes = 0;
    bool released = false;       // a released version is there
    std::int64_t differing = 0;  // lines that differ from it

    bool operator==(const WaitingProgram&) const = default;
};
std::string_view NameOf(QueueRequest::Op op);

// Its answer: done (with what was queued, or the lines), or refused with why.
struct QueueAnswer {
    bool ok = true;
    std::string error;               // refused: one line for the operator
    bool missing = false;            // refused: nothing of the name asked for is there
    std::optional<std::int64_t> id;  // Queue: the send's number
    std::string name;                // Queue: the name it goes by
    std::vector<Line> lines;         // List
    std::vector<WaitingProgram> waiting;  // Waiting

    bool operator==(const QueueAnswer&) const = default;
};

// The JSON of each shape. from_json throws on a missing field or a wrong type; the Decode
// functions below are the callers that make that a refusal.
void to_json(nlohmann::json& j, const LineState& s);
void from_json(const nlohmann::json& j, LineState& s);
void to_json(nlohmann::json& j, const QueueItem& item);
void from_json(const nlohmann::json& j, QueueItem& item);
void to_json(nlohmann::json& j, const Line& line);
void from_json(const nlohmann::json& j, Line& line);

// A message as text, and back. A name or a reason from outside may hold any byte: what is not
// UTF-8 is replaced, not a reason to lose the message. A text that is not a message of its
// kind gives nullopt and why (one line).
std::string Encode(const Command& command);
std::string Encode(const Event& event);
std::string Encode(const QueueRequest& request);
std::string Encode(const QueueAnswer& answer);
std::optional<Command> DecodeCommand(std::string_view text, std::string* why = nullptr);
std::optional<Event> DecodeEvent(std::string_view text, std::string* why = nullptr);
std::optional<QueueRequest> DecodeRequest(std::string_view text, std::string* why = nullptr);
std::optional<QueueAnswer> DecodeAnswer(std::string_view text, std::string* why = nullptr);

// A line's state as the journal keeps it, with when a line that is down is tried again, and
// back; the queue's items there carry no path.
struct SharedLine {
    LineState state;
    std::string retryAt;
    std::vector<QueueItem> queue;
};
std::string EncodeShared(const Line& line, const std::string& retryAt);
std::optional<SharedLine> DecodeShared(std::string_view text, std::string* why = nullptr);

}  // namespace kald::serve
