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
#include <string>
#include <thread>

#include "journal/store.h"
#include "serve/lines.h"
#include "web/lines.h"

namespace kald::serve {

// How often a line whose state stays as it is is written again, and after how long a state not
// written again is taken for that of a server that no longer runs.
constexpr auto kLineStateRefresh = std::chrono::seconds(60);
constexpr auto kLineStateStale = std::chrono::minutes(3);

// A line's state as the journal keeps it (JSON text), and back; retryAt as the web view shows
// it. A text that is not one gives none.
std::string LineStateText(const Line& line, const std::string& retryAt);
std::optional<web::LineView> LineViewOf(const journal::LineState& state);

// The moment as the line states are stamped with it: UTC, ISO 8601 to the millisecond.
std::string UtcMillis(std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

class LinePublisher {
public:
    // place: the journal's store; server: the name its rows carry.
    LinePublisher(journal::StorePlace place, std::string server);
    // What is still to be written is tried once more; a store out of reach is given up.
    ~LinePublisher();
    LinePublisher(const LinePublisher&) = delete;
    LinePublisher& operator=(const LinePublisher&) = delete;

    // On the supervisor's thread, after each change of a line; never waits for the store. A
    // change of state is written at once, a change of the bytes alone at most once a second.
    // The state "removed" or "gone" is the line's last.
    void Publish(const Line& line, const std::string& retryAt);

private:
    struct Pending {
        std::string text;
        std::string state;
    };
    void Run();

    const journal::StorePlace place_;
    const std::string server_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Pending> pending_;  // by machine, the newest of each
    std::map<std::string, Pending> written_;  // what the store holds, written again now and then
    std::map<std::string, std::string> lastState_;
    bool urgent_ = false;  // a state changed, not only bytes
    std::uint64_t changes_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kald::serve
