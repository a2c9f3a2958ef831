/*
 * Records actions in the journal without making their caller wait for the store. Write stamps an
 * action and queues it; one thread, in Run, takes the rows in order and Put writes them. The mutex
 * guards the queue and ending_, while Put works on store_ and told_ without it.
 */
#include "serve/action_rows.h"

#include <pthread.h>
#include <signal.h>

#include "base/charset.h"
#include "base/utc.h"
#include "journal/journal.h"
#include "journal/row.h"

namespace kald::serve {

namespace {

std::optional<std::string> Given(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(ForTerminal(text));
}

}  // namespace

ActionRows::ActionRows(journal::StorePlace place, std::string server, std::function<void(const std::string&)> tell)
    : place_(std::move(place)), server_(std::move(server)), tell_(std::move(tell)) {
    // With no place to write to there is no thread, and Write must return early too, or its queue
    // would only grow.
    if (place_.where.empty()) return;
    // The thread takes no signal, whenever it is made: the supervisor hears its own on a
    // signalfd, which a thread that left them open would take from it.
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &was);
    thread_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

ActionRows::~ActionRows() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so that the thread cannot miss it between testing its condition and
        // going to sleep.
        ending_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void ActionRows::Write(const TakenAction& action) {
    if (place_.where.empty()) return;
    {
        std::lock_guard lock(mutex_);
        // The time is taken here and not in Put, so a slow store does not shift it.
        waiting_.emplace_back(action, UtcNow(UtcForm::kMillis));
    }
    wake_.notify_one();
}

void ActionRows::Run() {
    for (;;) {
        std::pair<TakenAction, std::string> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
            // Ends only on an empty queue: rows still waiting at destruction are written first,
            // and the join waits for them.
            if (waiting_.empty()) return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        Put(next.first, next.second);
    }
}

void ActionRows::Put(const TakenAction& a, const std::string& at) {
    std::string why;
    // Opened at the first row and kept; an opening that failed is tried again at the next row.
    if (!store_) store_ = journal::OpenStore(place_, true, &why);
    const journal::Row row{.key = journal::NewRowKey(),
                           .server = Given(server_),
                           .started = at,
                           .ended = at,
                           .direction = a.direction,
                           .machine = Given(a.machine),
                           .hostPath = ForTerminal(a.path),
                           .dosName = ForTerminal(a.name),
                           .sha256 = Given(a.sha256),
                           .result = "done",
                           .by = Given(a.by)};
    if (store_) {
        // Each action is a fresh start: a PostgresStore otherwise remembers that its database was
        // away.
        store_->TryAgain();
        // A row that waits for the database is written when it is back: nothing to tell.
        if (store_->Write(row, &why) != journal::Written::No) return;
    }
    // Told once at most, however many rows fail, and from the writing thread, which tell_ must
    // allow for.
    if (!told_ && tell_) tell_("the journal cannot be written: " + ForTerminal(why) + "; the action was taken");
    told_ = true;
}

}  // namespace kald::serve
