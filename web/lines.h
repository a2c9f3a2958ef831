#pragma once
// What the web view reads of the server's lines and asks of them. The server's model of its
// lines implements it; the view holds no state of its own, so that every page and the JSON
// show the same thing the server's `kald queue --list` does, and an action takes the one path
// `kald queue` takes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/line_state.h"

namespace kald::web {

struct QueuedSend {
    std::int64_t id = 0;
    std::string name;

    bool operator==(const QueuedSend&) const = default;
};

// One machine's line as the view shows it.
struct LineView {
    std::string name;
    LineStatus state = LineStatus::Opening;
    std::int64_t bytes = 0;
    std::optional<std::int64_t> total;   // a send's size; none for a reception
    std::string program;                 // "O1234"
    std::string file;
    std::optional<Holder> pausedBy;
    std::string since;                    // when the state began, UTC ISO 8601
    std::string reason;                   // why it is down
    std::string retryAt;                  // down: when the next try is due, UTC ISO 8601
    std::string server;                   // the server it runs on
    bool here = true;                     // this server's own: only these are acted on here
    std::string updated;                  // another server's: when it last wrote the state
    bool stale = false;                   // another server's, not written for minutes
    std::vector<QueuedSend> queue;

    bool operator==(const LineView&) const = default;
};

// How an action ended.
struct ActionResult {
    enum class Status { Done, NoSuchLine, NotNow, NotThere, Failed };  // NotThere: no such program waits
    Status status = Status::Done;
    std::string reason;               // one line for the operator, when not done
    std::optional<std::int64_t> id;   // a queued send's number
};

// A tape that restarts a program from one of its blocks, or why there is none.
struct RestartResult {
    enum class Status { Done, NoSuchLine, BadBlock, NotThere, Refused };
    Status status = Status::Done;
    std::string reason;    // when not done: one line for the operator
    std::string block;     // as the journal names it: "N1020"
    std::string preamble;  // what goes before the block, for a person to confirm
    std::string tape;      // the whole tape
};

class Lines {
public:
    virtual ~Lines() = default;

    virtual std::vector<LineView> Snapshot() const = 0;

    // changed is called, on any thread, after every change of a line or its queue; it must
    // return at once. The watch lasts as long as the handle returned.
    using Watch = std::shared_ptr<void>;
    virtual Watch OnChange(std::function<void()> changed) = 0;

    // The folder where the machine's programs are kept; none for a line this server does not
    // know.
    virtual std::optional<std::string> Folder(const std::string& machine) const = 0;

    // The tape that restarts program (a file of the machine's folder, read only from inside it)
    // from block ("N1020"), with the machine's own restart lines: NotThere for a program or a
    // block that is not there, Refused for a block it cannot be restarted at.
    virtual RestartResult Restart(const std::string& machine, const std::string& program,
                                  const std::string& block) const = 0;

    // The actions, as `kald queue` asks them: path is the program's file (absolute), name the
    // name it goes by on the line.
    // by: the view's user who asks, as the journal is to name them.
    virtual ActionResult Queue(const std::string& line, const std::string& path, const std::string& name,
                               const std::string& by) = 0;
    virtual ActionResult Pause(const std::string& line, const std::string& by) = 0;
    virtual ActionResult Resume(const std::string& line, const std::string& by) = 0;
    // id: a queued send; none: the send under way.
    virtual ActionResult Cancel(const std::string& line, std::optional<std::int64_t> id, const std::string& by) = 0;
    // program ("O1234") of the line's punches held for review: made the released one, or set
    // aside; NotThere when nothing of that name waits.
    virtual ActionResult Release(const std::string& line, const std::string& program, const std::string& by) = 0;
    virtual ActionResult Reject(const std::string& line, const std::string& program, const std::string& by) = 0;
};

}  // namespace kald::web
