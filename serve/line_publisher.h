#pragma once
// The server's lines as the journal shares them: every server that writes one journal writes
// the state of each of its lines there, so that the web view of any of them shows them all.
// The writes are made on a thread of their own: a database out of reach holds them, never the
// supervisor and its lines.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "journal/store.h"
#include "serve/protocol.h"
#include "web/lines.h"

namespace kald::serve {

// How often a line whose state stays as it is is written again, and after how long a state not
// written again is taken for that of a server that no longer runs.
constexpr auto kLineStateRefresh = std::chrono::seconds(60);
constexpr auto kLineStateStale = std::chrono::minutes(3);
// Bytes that move are written no more often than this; a write the store refused is tried
// again this long after.
constexpr auto kLineBytesEvery = std::chrono::seconds(1);
constexpr auto kLineRetryAfter = std::chrono::seconds(5);

// A line's state as the journal keeps it, as the web view shows it. A text that is not one
// gives none.
std::optional<web::LineView> LineViewOf(const journal::LineState& state);

// When each line is written: a change of state at once, a change of the bytes alone at most
// once a second, and each line again a minute after its own last write, whatever the other
// lines do; a write that failed again a few seconds later, however long the store is out.
class PublishPlan {
public:
    struct Write {
        std::string machine;
        std::string text;
        std::uint64_t version = 0;
    };

    // last: the line's final state (removed, gone), after which it is not written again.
    void Changed(const std::string& machine, std::string text, bool stateChanged, bool last);
    // What is to be written now; Done tells how each went.
    std::vector<Write> Due(Clock::TimePoint now) const;
    // Every change not yet written, whatever its time: the last round before the end.
    std::vector<Write> Unwritten() const;
    void Done(const Write& write, bool ok, Clock::TimePoint now);
    // The next moment something is due; none: nothing is, until a change.
    std::optional<Clock::TimePoint> NextDue() const;

private:
    struct Entry {
        std::string text;             // the newest state
        std::uint64_t version = 0;    // of text
        std::uint64_t writtenVersion = 0;
        bool urgent = false;          // the state changed since the last write, not only bytes
        bool last = false;
        std::optional<Clock::TimePoint> writtenAt;
        std::optional<Clock::TimePoint> failedAt;
    };
    std::optional<Clock::TimePoint> DueAt(const Entry& e) const;

    std::map<std::string, Entry> lines_;
    std::uint64_t versions_ = 0;
};

class LinePublisher {
public:
    // place: the journal's store; server: the name its rows carry.
    LinePublisher(journal::StorePlace place, std::string server);
    // What is still to be written is tried once more; a store out of reach is given up.
    ~LinePublisher();
    LinePublisher(const LinePublisher&) = delete;
    LinePublisher& operator=(const LinePublisher&) = delete;

    // On the supervisor's thread, after each change of a line; never waits for the store.
    // The state removed or gone is the line's last.
    void Publish(const Line& line, const std::string& retryAt);

private:
    void Run();
    bool Put(std::unique_ptr<journal::Store>& store, const PublishPlan::Write& w, std::string* why);

    const journal::StorePlace place_;
    const std::string server_;
    SystemClock clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    PublishPlan plan_;
    std::map<std::string, LineStatus> lastState_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kald::serve
