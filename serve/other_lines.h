#pragma once
// The lines of the other servers that write the same journal, as the web view shows them
// beside this server's own: read from the journal's line states, and read again whenever a
// server tells the database it wrote one (LISTEN kald_lines), on one connection of its own
// and a thread that sleeps on its socket.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/lines.h"

struct pg_conn;

namespace kald::serve {

class OtherLines {
public:
    // url: the journal's PostgreSQL database; server: this server's name, whose lines the view
    // shows from its own model.
    OtherLines(std::string url, std::string server);
    ~OtherLines();
    OtherLines(const OtherLines&) = delete;
    OtherLines& operator=(const OtherLines&) = delete;

    // The other servers' lines, each marked stale once its state is some minutes old.
    std::vector<web::LineView> Snapshot() const;
    // changed is called on the reader's thread after the lines were read again, or when one
    // has turned stale.
    std::shared_ptr<void> OnChange(std::function<void()> changed);

private:
    void Run();
    // false: the connection is lost.
    bool Read(pg_conn* conn);
    void Tell();

    const std::string url_;
    const std::string server_;
    int stop_ = -1;  // readable once the reader is to end
    mutable std::mutex mutex_;
    std::vector<web::LineView> lines_;
    std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> watchers_;
    std::thread thread_;
};

// Whether a state written at updated (UTC ISO 8601) is stale at now; a time that cannot be read
// is.
bool IsStale(const std::string& updated, std::chrono::system_clock::time_point now);

}  // namespace kald::serve
