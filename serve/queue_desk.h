#pragma once
// The supervisor's answers on the queue socket (kald queue, kald review, the web view's
// actions), each action taken a row of the journal, and its
// mirror of each line's queue: every send not yet ended, the one under way included. The
// mirror is the server's, not a station's: what a station that died had not sent is given to
// the next one from here.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "serve/action_rows.h"
#include "serve/protocol.h"
#include "serve/served_lines.h"

namespace kald::serve {

class QueueDesk {
public:
    // What the desk needs of the supervisor's stations.
    class Stations {
    public:
        virtual ~Stations() = default;
        virtual bool Serves(const std::string& machine) const = 0;
        // Whether the machine's station runs: a send cancelled while none does is only
        // taken off the mirror.
        virtual bool Running(const std::string& machine) const = 0;
        // false: the station took no command (none runs, or it is not listening).
        virtual bool Tell(const std::string& machine, const Command& command) = 0;
        // The folder of the machine's programs, absolute; empty: none served by that name.
        virtual std::string Folder(const std::string& machine) const = 0;
        // The machines served, for what waits for review in each folder.
        virtual std::vector<std::string> Machines() const = 0;
    };

    // record hears each action taken, for the journal; none: nothing is kept of them.
    using Record = std::function<void(const TakenAction&)>;
    QueueDesk(ServedLines& lines, Stations& stations, Record record = {})
        : lines_(lines), stations_(stations), record_(std::move(record)) {}

    // A request's text and its answer's: one that cannot be read is refused with why. asker:
    // the local user who sent it, who stands in for any name it claims; empty: the web view,
    // whose request names its own user.
    std::string Answer(std::string_view request, const std::string& asker = {});
    QueueAnswer Answer(const QueueRequest& request);

    // The sends of the machine not yet ended, in their order.
    const std::vector<QueueItem>& Pending(const std::string& machine) const;
    // Its station has started: each of them is told to it again. false: it took none.
    bool Resend(const std::string& machine);
    // The station says the send has ended.
    void Ended(const std::string& machine, std::int64_t id, SendResult result, const std::string& reason);
    // The machine is no longer served: its sends are dropped, and said so.
    void Drop(const std::string& machine);
    // What a server before this one kept of the machine's queue, and the number of its last
    // send, so that a new send is numbered above every kept one.
    void Restore(const std::string& machine, std::vector<QueueItem> items, std::int64_t highestId);

private:
    QueueAnswer Queue(const QueueRequest& r);
    QueueAnswer Act(const QueueRequest& r);
    QueueAnswer Waiting();
    QueueAnswer Review(const QueueRequest& r);
    void Mirror(const std::string& machine);
    void Taken(const TakenAction& action) {
        if (record_) record_(action);
    }

    ServedLines& lines_;
    Stations& stations_;
    Record record_;
    std::map<std::string, std::vector<QueueItem>> pending_;
    std::int64_t nextId_ = 1;
};

}  // namespace kald::serve
