/*
 * Turns a request into an answer, either from state held in this process or by sending a command
 * to the machine's station. Text is decoded and its asker settled first, then the request is
 * sorted by its operation. A queued send gets its number here and stays in pending_ until its
 * station reports the end, it is cancelled while no station runs, or the machine is dropped.
 * Mirror passes the queue on to lines_, which a list is answered from. No lock is taken over
 * pending_ or the numbering, so calls have to come one at a time.
 */
#include "serve/queue_desk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/utc.h"
#include "serve/log.h"
#include "serve/review.h"

namespace kald::serve {

namespace {

QueueAnswer Refuse(const std::string& why) {
    QueueAnswer a;
    a.ok = false;
    a.error = why;
    return a;
}

std::string Numbered(std::int64_t id) { return "#" + std::to_string(id); }

// Starts with a space so that it can be appended as it is, "O1234.NC by anna", and is empty when
// nobody is named.
std::string By(const QueueRequest& r) { return r.by.empty() ? std::string() : " by " + r.by; }

}  // namespace

std::string QueueDesk::Answer(std::string_view text, const std::string& asker) {
    std::string why;
    auto request = DecodeRequest(text, &why);
    if (!request) {
        Log(kServer, "a queue request refused", why);
        return Encode(Refuse("a request not understood: " + why));
    }
    // Must come before the request is acted on: from here on by is what the log, the journal and
    // the queue item carry. An empty asker leaves the name in the request standing.
    if (!asker.empty()) request->by = asker;
    return Encode(Answer(*request));
}

QueueAnswer QueueDesk::Answer(const QueueRequest& r) {
    // List and Waiting are answered before the machine is checked, since they carry none; the
    // operations after the check can rely on a machine that is served.
    if (r.op == QueueRequest::Op::List) {
        QueueAnswer a;
        a.lines = lines_.All();
        return a;
    }
    if (r.op == QueueRequest::Op::Waiting) return Waiting();
    if (!stations_.Serves(r.machine)) return Refuse("no machine " + r.machine + " is served");
    if (r.op == QueueRequest::Op::Release || r.op == QueueRequest::Op::Reject) return Review(r);
    return r.op == QueueRequest::Op::Queue ? Queue(r) : Act(r);
}

QueueAnswer QueueDesk::Waiting() {
    QueueAnswer a;
    for (const std::string& machine : stations_.Machines()) {
        const std::string folder = stations_.Folder(machine);
        // A machine without a known folder is passed over, while a folder that cannot be read
        // refuses the whole answer, so a list that arrives is not silently short.
        if (folder.empty()) continue;
        try {
            for (const serve::Waiting& w : WaitingIn(folder))
                a.waiting.push_back({machine, w.name, FormatUtc(w.came, UtcForm::kSeconds), w.bytes, w.released, w.differing});
        } catch (const std::filesystem::filesystem_error& e) {
            return Refuse(machine + ": what waits for review cannot be read: " + e.what());
        }
    }
    return a;
}

// In the supervisor, not the station: the station may be in a transfer for minutes, and the
// waiting place's lock keeps a release from meeting a punch of the same name being filed.
QueueAnswer QueueDesk::Review(const QueueRequest& r) {
    // Three outcomes are told apart: an exception is a file error and refused as such, done.done
    // false means that nothing waits by that name and sets missing, and only a finished release or
    // rejection is logged and recorded.
    const bool release = r.op == QueueRequest::Op::Release;
    const auto name = ReviewedName(r.program);
    if (!name) {
        // Nothing can wait by a name no punch is filed as.
        QueueAnswer a = Refuse("\"" + r.program + "\" is not a program's number (O1234)");
        a.missing = true;
        return a;
    }
    const std::string folder = stations_.Folder(r.machine);
    if (folder.empty()) return Refuse("no folder of " + r.machine + " is known");
    Reviewed done;
    try {
        done = release ? Release(folder, *name) : Reject(folder, *name);
    } catch (const std::filesystem::filesystem_error& e) {
        Log(r.machine, std::string(release ? "release" : "rejection") + " failed", e.what());
        return Refuse(*name + " on " + r.machine + " cannot be " + (release ? "released: " : "rejected: ") + e.what());
    }
    if (!done.done) {
        QueueAnswer a = Refuse("no " + *name + " waits for review on " + r.machine);
        a.missing = true;
        return a;
    }
    Log(r.machine, release ? "released" : "rejected", *name + By(r));
    Taken({std::string(NameOf(r.op)), r.machine, *name, done.to.string(), done.sha256, r.by});
    QueueAnswer a;
    a.name = *name;
    return a;
}

QueueAnswer QueueDesk::Queue(const QueueRequest& r) {
    if (r.path.empty() || r.path.front() != '/') return Refuse("the file's path is not absolute");
    // Opened only to learn whether the file can be read and what it is. O_NONBLOCK keeps the open
    // of a FIFO with no writer from blocking the supervisor.
    const int fd = open(r.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Refuse(r.path + ": cannot be read: " + std::strerror(errno));
    struct stat file {};
    const bool regular = fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
    close(fd);
    // A directory or a device would only fail on the line, long after the caller was told it
    // was queued.
    if (!regular) return Refuse(r.path + ": cannot be sent: not a regular file");
    // Numbers are shared by all machines and go up by one with each send accepted; a refusal above
    // uses none up.
    const QueueItem item{nextId_++, std::filesystem::path(r.path).filename().string(), r.path, r.by};
    // The send is in the mirror before the station is told, and the result of Tell is not needed:
    // if no station takes it, it stays in pending_ and Resend offers it to the next one.
    pending_[r.machine].push_back(item);
    Mirror(r.machine);
    stations_.Tell(r.machine, {Command::Op::Queue, item.id, item.path, item.name, item.by});
    Log(r.machine, "queued", item.name + " as " + Numbered(item.id) + By(r));
    QueueAnswer a;
    a.id = item.id;
    a.name = item.name;
    return a;
}

// What the line cannot do now is refused here, from the state its station last reported, so
// that the caller hears it rather than a station that shrugs.
QueueAnswer QueueDesk::Act(const QueueRequest& r) {
    const Line* line = lines_.Find(r.machine);
    // A machine without a line counts as one in the default state, Opening, so a pause or a resume
    // is refused.
    const LineState state = line ? line->state : LineState{};
    const bool sending = state.state == LineStatus::Sending || state.state == LineStatus::Paused;
    auto& pending = pending_[r.machine];
    Command command;
    switch (r.op) {
    case QueueRequest::Op::Pause:
        if (!sending) return Refuse("nothing is being sent on " + r.machine);
        // Only the operator's own pause is a reason to refuse. A send held by another holder can
        // still be paused by the operator, and a resume lifts no hold but the operator's.
        if (state.pausedBy == Holder::Operator) return Refuse("the send on " + r.machine + " is paused already");
        command.op = Command::Op::Pause;
        break;
    case QueueRequest::Op::Resume:
        if (state.state != LineStatus::Paused || state.pausedBy != Holder::Operator)
            return Refuse("nothing to resume on " + r.machine);
        command.op = Command::Op::Resume;
        break;
    case QueueRequest::Op::Cancel:
        command.op = Command::Op::Cancel;
        command.id = r.id;
        if (!r.id) {
            if (!sending) return Refuse("nothing is being sent on " + r.machine);
            break;
        }
        // This check is what allows the iterator below to be used without a test against end().
        if (std::none_of(pending.begin(), pending.end(), [&](const QueueItem& i) { return i.id == *r.id; }))
            return Refuse("no send " + Numbered(*r.id) + " on " + r.machine);
        // With no station there is nobody to report the end, so the send is taken off here. The
        // record is copied out before the erase, which invalidates item. With a station running
        // the send stays in pending_ until Ended is called.
        if (!stations_.Running(r.machine)) {
            const auto item = std::find_if(pending.begin(), pending.end(), [&](const QueueItem& i) { return i.id == *r.id; });
            const TakenAction taken{"cancel", r.machine, item->name, item->path, {}, r.by};
            pending.erase(item);
            Mirror(r.machine);
            Log(r.machine, "send cancelled", Numbered(*r.id) + By(r));
            Taken(taken);
            return {};
        }
        break;
    case QueueRequest::Op::List:
    case QueueRequest::Op::Queue:
    case QueueRequest::Op::Waiting:
    case QueueRequest::Op::Release:
    case QueueRequest::Op::Reject: return Refuse("not an action");
    }
    // The send it is taken on: the queued one named, else the one under way.
    TakenAction taken{std::string(NameOf(r.op)), r.machine, state.file, {}, {}, r.by};
    // Without a number the send is found by the file name the station reported, and the first
    // match is taken. If there is none, the record keeps that name and an empty path.
    const auto item = std::find_if(pending.begin(), pending.end(), [&](const QueueItem& i) {
        return r.id ? i.id == *r.id : i.name == state.file;
    });
    if (item != pending.end()) {
        taken.name = item->name;
        taken.path = item->path;
    }
    // Told first, so that a command the station did not take leaves neither a log line nor a
    // journal row.
    if (!stations_.Tell(r.machine, command)) return Refuse(r.machine + "'s line is down");
    Log(r.machine, "asked to " + std::string(NameOf(r.op)), (r.id ? Numbered(*r.id) : std::string()) + By(r));
    Taken(taken);
    return {};
}

const std::vector<QueueItem>& QueueDesk::Pending(const std::string& machine) const {
    // Static because a reference is returned: it has to outlive the call. Looking up with find
    // also keeps a mere question from adding an entry.
    static const std::vector<QueueItem> none;
    const auto it = pending_.find(machine);
    return it == pending_.end() ? none : it->second;
}

bool QueueDesk::Resend(const std::string& machine) {
    // Goes in queue order and stops at the first send not taken. Nothing is removed, so the sends
    // are still there for another try.
    for (const QueueItem& item : Pending(machine))
        if (!stations_.Tell(machine, {Command::Op::Queue, item.id, item.path, item.name, item.by})) return false;
    return true;
}

void QueueDesk::Ended(const std::string& machine, std::int64_t id, SendResult result, const std::string& reason) {
    auto& pending = pending_[machine];
    const auto it = std::find_if(pending.begin(), pending.end(), [&](const QueueItem& i) { return i.id == id; });
    // The name is copied before the erase. A number the mirror does not hold is logged as "#7" and
    // otherwise does no harm.
    const std::string what = it == pending.end() ? Numbered(id) : it->name;
    if (it != pending.end()) pending.erase(it);
    Mirror(machine);
    Log(machine, "send " + std::string(NameOf(result)), what + (reason.empty() ? "" : ": " + reason));
}

void QueueDesk::Drop(const std::string& machine) {
    for (const QueueItem& item : Pending(machine))
        Log(machine, "send dropped", item.name + " (" + Numbered(item.id) + "): the machine is no longer served");
    pending_.erase(machine);
}

void QueueDesk::Restore(const std::string& machine, std::vector<QueueItem> items, std::int64_t highestId) {
    pending_[machine] = std::move(items);
    // Called for several machines, the numbering keeps the highest: after 41 and then 7, the next
    // send is 42.
    nextId_ = std::max(nextId_, highestId + 1);
    Mirror(machine);
}

// Queue, Act, Ended and Restore call this after they change pending_; without it a list would go
// on showing the old queue.
void QueueDesk::Mirror(const std::string& machine) { lines_.SetQueue(machine, Pending(machine)); }

}  // namespace kald::serve
