#include "serve/queue_desk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "serve/log.h"

namespace kald::serve {

namespace {

QueueAnswer Refuse(const std::string& why) {
    QueueAnswer a;
    a.ok = false;
    a.error = why;
    return a;
}

std::string Numbered(std::int64_t id) { return "#" + std::to_string(id); }

std::string By(const QueueRequest& r) { return r.by.empty() ? std::string() : " by " + r.by; }

}  // namespace

std::string QueueDesk::Answer(std::string_view text, const std::string& asker) {
    std::string why;
    auto request = DecodeRequest(text, &why);
    if (!request) {
        Log(kServer, "a queue request refused", why);
        return Encode(Refuse("a request not understood: " + why));
    }
    if (!asker.empty()) request->by = asker;
    return Encode(Answer(*request));
}

QueueAnswer QueueDesk::Answer(const QueueRequest& r) {
    if (r.op == QueueRequest::Op::List) {
        QueueAnswer a;
        a.lines = lines_.All();
        return a;
    }
    if (!stations_.Serves(r.machine)) return Refuse("no machine " + r.machine + " is served");
    return r.op == QueueRequest::Op::Queue ? Queue(r) : Act(r);
}

QueueAnswer QueueDesk::Queue(const QueueRequest& r) {
    if (r.path.empty() || r.path.front() != '/') return Refuse("the file's path is not absolute");
    const int fd = open(r.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Refuse(r.path + ": cannot be read: " + std::strerror(errno));
    struct stat file {};
    const bool regular = fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
    close(fd);
    // A directory or a device would only fail on the line, long after the caller was told it
    // was queued.
    if (!regular) return Refuse(r.path + ": cannot be sent: not a regular file");
    const QueueItem item{nextId_++, std::filesystem::path(r.path).filename().string(), r.path, r.by};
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
    const LineState state = line ? line->state : LineState{};
    const bool sending = state.state == LineStatus::Sending || state.state == LineStatus::Paused;
    auto& pending = pending_[r.machine];
    Command command;
    switch (r.op) {
    case QueueRequest::Op::Pause:
        if (!sending) return Refuse("nothing is being sent on " + r.machine);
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
        if (std::none_of(pending.begin(), pending.end(), [&](const QueueItem& i) { return i.id == *r.id; }))
            return Refuse("no send " + Numbered(*r.id) + " on " + r.machine);
        if (!stations_.Running(r.machine)) {
            std::erase_if(pending, [&](const QueueItem& i) { return i.id == *r.id; });
            Mirror(r.machine);
            Log(r.machine, "send cancelled", Numbered(*r.id) + By(r));
            return {};
        }
        break;
    case QueueRequest::Op::List:
    case QueueRequest::Op::Queue: return Refuse("not an action");
    }
    if (!stations_.Tell(r.machine, command)) return Refuse(r.machine + "'s line is down");
    Log(r.machine, "asked to " + std::string(NameOf(r.op)), (r.id ? Numbered(*r.id) : std::string()) + By(r));
    return {};
}

const std::vector<QueueItem>& QueueDesk::Pending(const std::string& machine) const {
    static const std::vector<QueueItem> none;
    const auto it = pending_.find(machine);
    return it == pending_.end() ? none : it->second;
}

bool QueueDesk::Resend(const std::string& machine) {
    for (const QueueItem& item : Pending(machine))
        if (!stations_.Tell(machine, {Command::Op::Queue, item.id, item.path, item.name, item.by})) return false;
    return true;
}

void QueueDesk::Ended(const std::string& machine, std::int64_t id, SendResult result, const std::string& reason) {
    auto& pending = pending_[machine];
    const auto it = std::find_if(pending.begin(), pending.end(), [&](const QueueItem& i) { return i.id == id; });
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
    nextId_ = std::max(nextId_, highestId + 1);
    Mirror(machine);
}

void QueueDesk::Mirror(const std::string& machine) { lines_.SetQueue(machine, Pending(machine)); }

}  // namespace kald::serve
