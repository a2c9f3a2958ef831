/*
 * Keeps a copy of the server's lines behind a mutex: Update writes it, the view's calls read it.
 * Readers copy out what they need under the lock and do the slow part (reading a program, asking
 * for the others' lines) after letting it go. Actions change nothing here: each becomes a
 * QueueRequest that Ask sends to the supervisor's socket, and its effect on a line shows once
 * Update is called for that line.
 */
#include "serve/web_lines.h"

#include <algorithm>

#include "host/regular_file.h"
#include "serve/queue_socket.h"
#include "serve/restart_tape.h"

namespace kald::serve {

web::LineView ViewOf(const Line& line, const std::string& server, const std::string& retryAt) {
    web::LineView view;
    view.name = line.name;
    view.server = server;
    view.state = line.state.state;
    view.bytes = line.state.bytes;
    view.total = line.state.total;
    view.program = line.state.program;
    view.file = line.state.file;
    view.pausedBy = line.state.pausedBy;
    view.since = line.state.since;
    view.reason = line.state.reason;
    view.retryAt = line.state.state == LineStatus::Down ? retryAt : std::string();
    // The server's queue holds the send under way until it ends; the page shows that one as
    // the line's, not also as waiting its turn, where it could be removed.
    const bool underWay = (line.state.state == LineStatus::Sending || line.state.state == LineStatus::Paused) &&
                          !line.queue.empty() && line.queue.front().name == line.state.file;
    // With A.NC (id 7) being sent and B.NC (id 8) behind it, the loop starts at 1 and the view
    // lists only id 8; in a state such as Down it lists both.
    for (std::size_t i = underWay ? 1 : 0; i < line.queue.size(); ++i)
        view.queue.push_back({line.queue[i].id, line.queue[i].name});
    return view;
}

void WebLines::Update(const Line& line, const std::string& folder, const std::string& retryAt,
                      std::vector<std::string> restartLines) {
    // The callbacks are copied here and called once the lock is let go: one that called Snapshot
    // or Folder at once would otherwise lock a mutex its own thread already holds.
    std::vector<std::function<void()>> tell;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(lines_.begin(), lines_.end(), [&](const Entry& e) { return e.view.name == line.name; });
        if (line.state.state == LineStatus::Removed) {
            // Removing a line that was never entered changes nothing, but the watchers are told
            // all the same.
            if (it != lines_.end()) lines_.erase(it);
        } else {
            web::LineView view = ViewOf(line, server_, retryAt);
            // A new line goes to the end and a known one is replaced where it stands, so a change
            // of state does not reorder the lines.
            if (it == lines_.end()) lines_.push_back({std::move(view), folder, std::move(restartLines)});
            else *it = {std::move(view), folder, std::move(restartLines)};
        }
        // A count of one means that only this list still holds the handle: the watch was dropped,
        // and its callback goes with it at this next Update.
        std::erase_if(watchers_, [](const auto& w) { return w.first.use_count() == 1; });
        for (const auto& w : watchers_) tell.push_back(w.second);
    }
    for (const auto& changed : tell) changed();
}

std::vector<web::LineView> WebLines::Snapshot() const {
    std::vector<web::LineView> out;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& e : lines_) out.push_back(e.view);
    }
    // This server's lines come first; the others' are fetched with mutex_ already free.
    if (others_)
        for (auto& line : others_->Snapshot()) out.push_back(std::move(line));
    return out;
}

web::Lines::Watch WebLines::OnChange(std::function<void()> changed) {
    auto handle = std::make_shared<int>(0);
    // Must come before the emplace below, which moves changed away; this call is given it while it
    // is still whole.
    std::shared_ptr<void> theirs = others_ ? others_->OnChange(changed) : nullptr;
    std::lock_guard lock(mutex_);
    watchers_.emplace_back(handle, std::move(changed));
    // One handle for both: the watch of the others' lines ends with it.
    return std::shared_ptr<void>(handle.get(), [handle, theirs](void*) {});
}

// Knows this server's lines only. Ask checks here first, so an action on a name that only another
// server has is refused as NoSuchLine.
std::optional<std::string> WebLines::Folder(const std::string& machine) const {
    std::lock_guard lock(mutex_);
    for (const Entry& e : lines_)
        if (e.view.name == machine) return e.folder;
    return std::nullopt;
}

web::RestartResult WebLines::Restart(const std::string& machine, const std::string& program,
                                    const std::string& block) const {
    using Status = web::RestartResult::Status;
    std::string folder;
    std::vector<std::string> restartLines;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(lines_.begin(), lines_.end(), [&](const Entry& e) { return e.view.name == machine; });
        if (it == lines_.end()) return {Status::NoSuchLine, "no machine " + machine + " is served", {}, {}, {}};
        // Copied out so that reading the program and making the tape do not hold the lock, which
        // would keep the supervisor's thread waiting in Update.
        folder = it->folder;
        restartLines = it->restartLines;
    }
    const auto number = ParseBlockNumber(block);
    if (!number) return {Status::BadBlock, "give the block as from=N1020", {}, {}, {}};
    std::string text;
    // A true result means the file could not be read; otherwise text has been put together from
    // the pieces.
    if (host::ReadRegularFileIn(folder, program, [&](std::string_view piece) { text += piece; }))
        return {Status::NotThere, "no program " + program + " in the folder of " + machine, {}, {}, {}};
    auto made = MakeRestartTape(text, *number, restartLines);
    if (const auto* refusal = std::get_if<RestartRefusal>(&made)) {
        // A missing block or program is answered as NotThere, like a missing file; the remaining
        // refusals become Refused.
        const bool there = refusal->why == RestartRefusal::Why::kNoSuchBlock || refusal->why == RestartRefusal::Why::kNoProgram;
        return {there ? Status::NotThere : Status::Refused, program + ": " + refusal->reason, {}, {}, {}};
    }
    auto& tape = std::get<RestartTape>(made);
    // The block's name is rebuilt from the parsed number, so 1020 goes back as N1020.
    return {Status::Done, {}, "N" + std::to_string(*number), std::move(tape.preamble), std::move(tape.text)};
}

web::ActionResult WebLines::Ask(const QueueRequest& request) {
    using Status = web::ActionResult::Status;
    if (!Folder(request.machine)) return {Status::NoSuchLine, "no machine " + request.machine + " is served", std::nullopt};
    std::string why;
    const auto text = AskServer(queueSocket_, Encode(request), &why);
    if (!text) return {Status::Failed, why, std::nullopt};
    const auto answer = DecodeAnswer(*text, &why);
    if (!answer) return {Status::Failed, "an answer not understood: " + why, std::nullopt};
    // The supervisor's no is split in two: NotThere when it marks the thing asked for as missing,
    // NotNow otherwise.
    if (!answer->ok) return {answer->missing ? Status::NotThere : Status::NotNow, answer->error, std::nullopt};
    web::ActionResult done;
    done.id = answer->id;
    return done;
}

web::ActionResult WebLines::Queue(const std::string& line, const std::string& path, const std::string&,
                                  const std::string& by) {
    // The supervisor names a queued send by its file's name, which the view made the program's.
    return Ask({QueueRequest::Op::Queue, line, path, std::nullopt, by});
}

web::ActionResult WebLines::Pause(const std::string& line, const std::string& by) {
    return Ask({QueueRequest::Op::Pause, line, {}, {}, by});
}
web::ActionResult WebLines::Resume(const std::string& line, const std::string& by) {
    return Ask({QueueRequest::Op::Resume, line, {}, {}, by});
}
web::ActionResult WebLines::Cancel(const std::string& line, std::optional<std::int64_t> id, const std::string& by) {
    return Ask({QueueRequest::Op::Cancel, line, {}, id, by});
}

web::ActionResult WebLines::Release(const std::string& line, const std::string& program, const std::string& by) {
    QueueRequest r{QueueRequest::Op::Release, line, {}, {}, by};
    r.program = program;
    return Ask(r);
}
web::ActionResult WebLines::Reject(const std::string& line, const std::string& program, const std::string& by) {
    QueueRequest r{QueueRequest::Op::Reject, line, {}, {}, by};
    r.program = program;
    return Ask(r);
}

}  // namespace kald::serve
