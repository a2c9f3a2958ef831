/*
 * Writes each line's newest state to the journal from a background thread and turns such rows back
 * into views for the web. Publish encodes the line and records it in the plan under mutex_; Run
 * takes what is due, writes it with the lock released, then reports each result back to the plan.
 * PublishPlan has no lock of its own, so LinePublisher touches it only while holding mutex_. Only
 * the newest text of a line is kept: a state replaced before its write is not written.
 */
#include "serve/line_publisher.h"

#include <algorithm>

#include "base/utc.h"
#include "journal/passwords.h"
#include "serve/log.h"

namespace kald::serve {

std::optional<web::LineView> LineViewOf(const journal::LineState& state) {
    const auto shared = DecodeShared(state.state);
    if (!shared) return std::nullopt;
    const LineState& s = shared->state;
    web::LineView view;
    view.name = state.machine;
    view.server = state.server;
    view.here = false;
    view.updated = state.updated;
    view.state = s.state;
    view.bytes = s.bytes;
    view.total = s.total;
    view.program = s.program;
    view.file = s.file;
    view.pausedBy = s.pausedBy;
    view.since = s.since;
    view.reason = s.reason;
    view.retryAt = shared->retryAt;
    for (const QueueItem& item : shared->queue) view.queue.push_back({item.id, item.name});
    return view;
}

void PublishPlan::Changed(const std::string& machine, std::string text, bool stateChanged, bool last) {
    Entry& e = lines_[machine];
    e.text = std::move(text);
    // Counting starts at 1 while writtenVersion starts at 0, so a new entry counts as unwritten
    // from its first change.
    e.version = ++versions_;
    // Stays set until the newest text is written, so a change of bytes right after a change of
    // state does not slow it down.
    e.urgent = e.urgent || stateChanged;
    // Overwritten each time: a line that comes back before its final state was written stays in
    // the plan.
    e.last = last;
}

std::optional<Clock::TimePoint> PublishPlan::DueAt(const Entry& e) const {
    std::optional<Clock::TimePoint> at;
    if (e.version != e.writtenVersion) {
        // A new state at once; bytes alone a second after the last write.
        at = e.urgent || !e.writtenAt ? Clock::TimePoint::min() : *e.writtenAt + kLineBytesEvery;
    } else if (e.writtenAt) {
        // Written again as it is, so that a reader tells a line that stays idle from one
        // whose server has ended.
        at = *e.writtenAt + kLineStateRefresh;
    }
    // A failure can only push the time back, even for an urgent change. With bytes changed after a
    // write at 10 s, the next is due at 11 s; if that one fails at 11 s, it is due at 16 s.
    if (at && e.failedAt) at = std::max(*at, *e.failedAt + kLineRetryAfter);
    return at;
}

std::vector<PublishPlan::Write> PublishPlan::Due(Clock::TimePoint now) const {
    std::vector<Write> due;
    for (const auto& [machine, e] : lines_)
        if (const auto at = DueAt(e); at && *at <= now) due.push_back({machine, e.text, e.version});
    return due;
}

std::vector<PublishPlan::Write> PublishPlan::Unwritten() const {
    std::vector<Write> out;
    for (const auto& [machine, e] : lines_)
        if (e.version != e.writtenVersion) out.push_back({machine, e.text, e.version});
    return out;
}

void PublishPlan::Done(const Write& w, bool ok, Clock::TimePoint now) {
    const auto it = lines_.find(w.machine);
    // The entry may already have been dropped after its final write.
    if (it == lines_.end()) return;
    Entry& e = it->second;
    if (!ok) {
        e.failedAt = now;
        return;
    }
    e.failedAt.reset();
    e.writtenAt = now;
    e.writtenVersion = w.version;
    // A change can arrive while the store is being written. If version 7 was written and 8 is
    // waiting, the entry stays unwritten and keeps its urgency, and a final state in version 8 is
    // not dropped before it is stored.
    if (w.version == e.version) {
        e.urgent = false;
        if (e.last) lines_.erase(it);
    }
}

std::optional<Clock::TimePoint> PublishPlan::NextDue() const {
    std::optional<Clock::TimePoint> next;
    for (const auto& [machine, e] : lines_)
        if (const auto at = DueAt(e); at && (!next || *at < *next)) next = at;
    return next;
}

LinePublisher::LinePublisher(journal::StorePlace place, std::string server)
    : place_(std::move(place)), server_(std::move(server)) {
    // Started in the body, once all members exist, because Run uses them at once.
    thread_ = std::thread([this] { Run(); });
}

LinePublisher::~LinePublisher() {
    {
        // Set under the lock, so that the thread cannot check stopping_, miss the notification and
        // then sleep on.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LinePublisher::Publish(const Line& line, const std::string& retryAt) {
    {
        std::lock_guard lock(mutex_);
        const auto last = lastState_.find(line.name);
        // A line seen for the first time counts as changed and is written without delay.
        const bool changed = last == lastState_.end() || last->second != line.state.state;
        lastState_[line.name] = line.state.state;
        const bool final = !StationReports(line.state.state);
        // Forgotten here so that the same name, if it returns, counts as changed again.
        if (final) lastState_.erase(line.name);
        plan_.Changed(line.name, EncodeShared(line, retryAt), changed, final);
    }
    wake_.notify_all();
}

bool LinePublisher::Put(std::unique_ptr<journal::Store>& store, const PublishPlan::Write& w, std::string* why) {
    // Opened on first use and again after a failure, since any failure below discards the store.
    if (!store) store = journal::OpenStore(place_, true, why);
    if (store && store->PutLineState({server_, w.machine, w.text, UtcNow(UtcForm::kMillis)}, why)) return true;
    store.reset();
    return false;
}

void LinePublisher::Run() {
    std::unique_ptr<journal::Store> store;
    bool told = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = clock_.Now();
        // When stopping, the times are ignored: changes still held back by the one-second or retry
        // delay go out now, but idle refreshes do not.
        const auto batch = stopping_ ? plan_.Unwritten() : plan_.Due(now);
        if (batch.empty()) {
            if (stopping_) break;
            // A wake-up for whatever reason only leads back to the top, where the plan is asked
            // afresh.
            if (const auto next = plan_.NextDue()) wake_.wait_until(lock, *next);
            else wake_.wait(lock);
            continue;
        }
        // The batch holds copies, so Publish can change the plan during a slow write without
        // waiting.
        lock.unlock();
        std::string why;
        std::vector<std::pair<PublishPlan::Write, bool>> done;
        bool failed = false;
        // A store out of reach is tried once a round, not once a line.
        for (const auto& w : batch) {
            // After the first failure the rest of the batch is marked failed untried, and each of
            // those lines gets the retry delay as well.
            const bool ok = !failed && Put(store, w, &why);
            failed = failed || !ok;
            done.emplace_back(w, ok);
        }
        lock.lock();
        for (const auto& [w, ok] : done) plan_.Done(w, ok, clock_.Now());
        // Said once while the store stays out of reach; the lines go on all the same.
        if (failed && !told) Log(kServer, "the lines' states are not written to " + journal::WithoutPassword(place_.where), why);
        // A round without failure clears this, so a later outage is logged anew.
        told = failed;
        // The end's last round is tried once: a store out of reach is given up.
        if (stopping_ && failed) break;
    }
}

}  // namespace kald::serve
