/*
 * Turns server events into HTTP POSTs. Heard only changes the hold table or the queue under the
 * mutex and wakes the worker; Run, on the worker thread, picks what is due and hands it to Deliver
 * with the mutex released. A hold becomes a notice through time passing, not through an event, so
 * Run works out both kinds of deadline and sleeps until the nearest. The ending flag, under the
 * same mutex, stops the loop and also cuts short a transfer under way.
 */
#include "notify/notifier.h"

#include <curl/curl.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "serve/log.h"

namespace kald::serve {

namespace {

using Steady = std::chrono::steady_clock;

// The URL's host, as a log names it: a webhook's path is its secret.
std::string HostOf(const std::string& url) {
    const auto start = url.find("://");
    std::string host = url.substr(start == std::string::npos ? 0 : start + 3);
    host.resize(std::min(host.find('/'), host.size()));
    if (const auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    return host;
}

bool Wants(const host::NotifyTarget& target, const std::string& what) {
    return std::find(target.events.begin(), target.events.end(), what) != target.events.end();
}

std::string Named(const std::string& program, const std::string& file) { return !program.empty() ? program : file; }

// pausedBy may be empty, so it is tested before it is read; a pause by the operator is not a hold.
bool HeldByNc(const LineState& s) { return s.state == LineStatus::Paused && s.pausedBy && *s.pausedBy != Holder::Operator; }

// Claiming every byte as taken lets the transfer go on; a smaller count would make libcurl fail
// it. Without a callback the answer's body would go to standard output.
std::size_t Discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

}  // namespace

NotifyRequest RequestFor(const std::string& url, const std::string& title, const std::string& text) {
    std::string host = HostOf(url);
    host.resize(std::min(host.find(':'), host.size()));
    if (host.starts_with("ntfy"))
        return {url, {"Title: " + title, "Content-Type: text/plain; charset=utf-8"}, text};
    // The replace handler puts U+FFFD for bytes that are not UTF-8, such as in a file name; the
    // default handler would throw, out through Heard. The title has no place in this form, but the
    // notices' texts begin with the line's name themselves.
    return {url,
            {"Content-Type: application/json"},
            nlohmann::json({{"text", text}}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Notice NoticeOf(const ServerEvent& event) {
    const std::string& m = event.line.name;
    switch (event.kind) {
    case ServerEvent::Kind::State: return {};
    case ServerEvent::Kind::Down:
        return {"down", m + " is down" + (event.line.state.reason.empty() ? "" : ": " + event.line.state.reason)};
    case ServerEvent::Kind::Up: return {"up", m + " is up again"};
    case ServerEvent::Kind::SendEnded:
        // Only a send that ended in error is told; any other result gives an empty notice, which
        // Heard drops.
        if (event.result != SendResult::Error) return {};
        return {"failed", m + ": " + Named(event.line.state.program, "a send") + " failed: " + event.reason};
    case ServerEvent::Kind::Happened: break;
    }
    // An event of kind Happened must carry its happening: it is read here without a test.
    const Happening& h = *event.happening;
    const std::string bytes = " (" + std::to_string(h.bytes) + " bytes)";
    switch (h.what) {
    case Happening::What::Received: return {"received", m + ": " + Named(h.program, h.file) + " received" + bytes};
    case Happening::What::Sent: return {"sent", m + ": " + Named(h.program, h.file) + " sent" + bytes};
    case Happening::What::Failed: return {"failed", m + ": a reception failed: " + h.reason + "; kept as " + h.file};
    case Happening::What::Review: return {"review", m + ": " + Named(h.program, h.file) + " waits for review"};
    case Happening::What::Parity:
    case Happening::What::Answered:
    case Happening::What::NotFound: return {};
    }
    return {};
}

Notifier::Notifier(std::vector<host::NotifyTarget> targets, std::string server, Pace pace)
    : targets_(std::move(targets)), server_(std::move(server)), pace_(pace) {
    // libcurl's global set-up comes before the thread starts, as the thread may call
    // curl_easy_init straight away.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    thread_ = std::thread([this] { Run(); });
}

// The flag is set under the lock so that Run cannot miss it between testing it and going to sleep.
// The join comes before the global cleanup because the thread may still be inside libcurl.
Notifier::~Notifier() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
    curl_global_cleanup();
}

// With the lock held.
void Notifier::Queue(std::size_t target, const std::string& title, const std::string& text) {
    // Due at once, with no try counted yet. The request is built here, so each later try sends the
    // same text.
    queue_.push_back({RequestFor(targets_[target].url, title, text), 0, Steady::now()});
}

void Notifier::Heard(const ServerEvent& event) {
    const Line& line = event.line;
    const std::string title = "kald serve on " + server_ + ": " + line.name;
    {
        const std::lock_guard lock(mutex_);
        // The first state that shows a hold starts its clock; further ones leave since and told
        // alone, so the time runs from the start and no table is told twice. A state without a
        // hold erases the entry, and the next hold counts from zero.
        if (event.kind == ServerEvent::Kind::State) {
            // Held is told by the thread, once the NC has held the send for as long as a table says.
            if (!HeldByNc(line.state)) holds_.erase(line.name);
            else if (!holds_.count(line.name))
                holds_[line.name] = {Steady::now(), Named(line.state.program, line.state.file),
                                     std::vector<bool>(targets_.size(), false)};
            else return;
        } else {
            const Notice notice = NoticeOf(event);
            if (notice.what.empty()) return;
            for (std::size_t t = 0; t < targets_.size(); ++t)
                if (Wants(targets_[t], notice.what)) Queue(t, title, notice.text);
        }
    }
    wake_.notify_all();
}

// The lock is held throughout, but for the waits and the call to Deliver. Each pass works
// everything out afresh, so a spurious or needless wake does no harm.
void Notifier::Run() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        const auto now = Steady::now();
        std::optional<Steady::time_point> next;
        const auto consider = [&](Steady::time_point t) {
            if (!next || t < *next) next = t;
        };
        for (auto& [name, hold] : holds_)
            for (std::size_t t = 0; t < targets_.size(); ++t) {
                // Tables are counted separately: with heldAfter 60 in one and 300 in another, the
                // same hold is told to the first after a minute and to the second after five.
                if (hold.told[t] || !Wants(targets_[t], "held")) continue;
                const auto due = hold.since + std::chrono::seconds(targets_[t].heldAfter);
                if (due > now) {
                    consider(due);
                    continue;
                }
                // Marked when queued, not when delivered: from here on the queue's own retries
                // look after it.
                hold.told[t] = true;
                Queue(t, "kald serve on " + server_ + ": " + name,
                      name + ": the NC has held " + (hold.program.empty() ? "the send" : hold.program) + " for " +
                          std::to_string(targets_[t].heldAfter) + " s");
            }
        // Takes the first entry that is due, in queue order, so one waiting out its pause does not
        // hold up those behind it.
        const auto due = std::find_if(queue_.begin(), queue_.end(), [&](const Delivery& d) { return d.due <= now; });
        if (due == queue_.end()) {
            // A hold notice queued in this pass can be due slightly after now and be passed over
            // above; its time is then already reached, the wait ends at once and the next pass
            // sends it.
            for (const Delivery& d : queue_) consider(d.due);
            if (next) wake_.wait_until(lock, *next);
            else wake_.wait(lock);
            continue;
        }
        // Taken out before unlocking: Heard may push to the deque meanwhile, which would
        // invalidate the iterator.
        Delivery delivery = std::move(*due);
        queue_.erase(due);
        // Deliver's progress callback locks this same mutex and would deadlock if it were still
        // held; Heard would also wait for the whole transfer.
        lock.unlock();
        std::string why;
        const bool delivered = Deliver(delivery.request, &why);
        lock.lock();
        // A try cut short by the server's end is neither queued again nor logged.
        if (delivered || ending_) continue;
        if (++delivery.tries < pace_.tries) {
            // With the default pace the pauses are 1, 2 and 4 s: tries is 1 after the first
            // failure, giving 1 << 0. The fourth failure brings tries to 4, and the notification
            // is dropped with a log entry.
            delivery.due = Steady::now() + pace_.firstPause * (1 << (delivery.tries - 1));
            queue_.push_back(std::move(delivery));
            continue;
        }
        Log(kServer, "a notification not delivered",
            "to " + HostOf(delivery.request.url) + " after " + std::to_string(pace_.tries) + " tries: " + why);
    }
}

bool Notifier::Deliver(const NotifyRequest& request, std::string* why) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        *why = "libcurl cannot be set up";
        return false;
    }
    curl_slist* headers = nullptr;
    for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer and does not copy the body, so the request must outlive the
    // transfer; Run's local delivery does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    // Keeps libcurl from using signals for its time-outs, which does not go with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(pace_.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    // The server's end gives up a try under way rather than wait for its time-out.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // A result other than 0 makes libcurl abort the transfer. The "+" turns the lambda into a
    // plain function pointer, as a variadic call needs.
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& me = *static_cast<Notifier*>(self);
        const std::lock_guard lock(me.mutex_);
        return me.ending_ ? 1 : 0;
    });
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        *why = curl_easy_strerror(rc);
        return false;
    }
    // CURLE_OK only means that an answer came, so a 404 gets this far. Redirects are not followed,
    // and a 302 counts as a failure too.
    if (status < 200 || status > 299) {
        *why = "answered " + std::to_string(status);
        return false;
    }
    return true;
}

}  // namespace kald::serve

// C linkage keeps the symbol's name unmangled, so that it can be looked up at run time. The caller
// owns the object; deleting it stops the thread.
extern "C" kald::serve::WayOut* kald_notifier(const std::vector<kald::host::NotifyTarget>& targets, const std::string& server) {
    return new kald::serve::Notifier(targets, server);
}
