/*
 * Keeps a copy of the other servers' line states on a background thread. Run connects, listens for
 * notifications and has Read replace the copy after they come in; Tell then calls the watchers, as
 * it also does when a line grows stale by the clock alone. The mutex guards the lines and the
 * watchers, which callers reach from other threads. A lost connection leaves the last copy in
 * place while Run retries.
 */
#include "postgres/other_lines.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "journal/sql.h"
#include "serve/line_publisher.h"

namespace kald::serve {

namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// A database out of reach is tried again after 1 s, 2, 4, ... at most a minute apart.
constexpr auto kFirstRetry = 1s;
constexpr auto kLongestRetry = 60s;

}  // namespace

PostgresOtherLines::PostgresOtherLines(std::string url, std::string server) : url_(std::move(url)), server_(std::move(server)) {
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
}

PostgresOtherLines::~PostgresOtherLines() {
    // Makes stop_ readable, which ends either of Run's polls. Nothing reads it back, so a write
    // made while Run is busy with the database is still seen at the next poll.
    const std::uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
    close(stop_);
}

std::vector<web::LineView> PostgresOtherLines::Snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<web::LineView> out = lines_;
    const auto now = Clock::now();
    // Worked out at each call, since lines_ changes only on a read but staleness comes with time.
    for (auto& line : out) line.stale = IsStale(line.updated, now);
    return out;
}

// The list holds the handle weakly: a watcher lasts until the caller drops what this returns, and
// the next Tell removes it.
std::shared_ptr<void> PostgresOtherLines::OnChange(std::function<void()> changed) {
    auto handle = std::make_shared<int>(0);
    std::lock_guard lock(mutex_);
    watchers_.emplace_back(handle, std::move(changed));
    return handle;
}

void PostgresOtherLines::Tell() {
    std::vector<std::function<void()>> tell;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(watchers_, [](const auto& w) { return w.first.expired(); });
        for (const auto& w : watchers_) tell.push_back(w.second);
    }
    // Called without the lock, so that a watcher may call Snapshot, which takes the same mutex.
    for (const auto& changed : tell) changed();
}

bool PostgresOtherLines::Read(pg_conn* conn) {
    PGresult* r = PQexec(conn, journal::kLineStatesSql);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    std::vector<web::LineView> lines;
    for (int i = 0; ok && i < PQntuples(r); ++i) {
        journal::LineState s{PQgetvalue(r, i, 0), PQgetvalue(r, i, 1), PQgetvalue(r, i, 2), PQgetvalue(r, i, 3)};
        if (s.server == server_) continue;
        auto view = LineViewOf(s);
        // A line its server no longer serves is not shown; one whose server has ended is, as gone.
        if (view && view->state != LineStatus::Removed) lines.push_back(std::move(*view));
    }
    PQclear(r);
    // No table yet: no server has written a state.
    if (!ok && PQstatus(conn) != CONNECTION_OK) return false;
    {
        std::lock_guard lock(mutex_);
        // A query that fails on a live connection arrives here with an empty list, which replaces
        // the old one.
        if (lines == lines_) return true;
        lines_ = std::move(lines);
    }
    Tell();
    return true;
}

void PostgresOtherLines::Run() {
    auto retry = std::chrono::milliseconds(kFirstRetry);
    for (;;) {
        // The final 1 below has libpq expand the URL where dbname stands: it can override the
        // timeout and name before it, but not the encoding after it.
        const char* keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr};
        const char* values[] = {"3", "kald", url_.c_str(), "UTF8", nullptr};
        pg_conn* conn = PQconnectdbParams(keys, values, 1);
        bool listening = false;
        if (PQstatus(conn) == CONNECTION_OK) {
            PGresult* r = PQexec(conn, "LISTEN kald_lines");
            listening = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
        }
        // Listening before the first read: no state written between the two is missed.
        bool alive = listening && Read(conn);
        if (alive) retry = kFirstRetry;
        while (alive) {
            // Asleep on the socket; awake too when the next line turns stale.
            int timeout = -1;
            {
                std::lock_guard lock(mutex_);
                const auto now = Clock::now();
                for (const auto& line : lines_) {
                    if (IsStale(line.updated, now)) continue;
                    // Rounded up and a millisecond past the limit, so that poll does not wake
                    // while the line still counts as fresh: 1500.2 ms left gives 1501.
                    const auto due = *UpdatedAt(line.updated) + kLineStateStale + 1ms;
                    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
                    timeout = timeout < 0 ? static_cast<int>(ms) : std::min(timeout, static_cast<int>(ms));
                }
            }
            pollfd fds[] = {{stop_, POLLIN, 0}, {PQsocket(conn), POLLIN, 0}};
            const int n = poll(fds, 2, timeout);
            if (fds[0].revents) {
                PQfinish(conn);
                return;
            }
            if (n == 0) {
                Tell();
                continue;
            }
            if (n < 0) continue;
            if (!PQconsumeInput(conn)) break;
            bool told = false;
            while (PGnotify* note = PQnotifies(conn)) {
                told = true;
                PQfreemem(note);
            }
            if (told) alive = Read(conn);
        }
        // The others' lines stay as they were last read, and turn stale while the database is away.
        PQfinish(conn);
        pollfd stop{stop_, POLLIN, 0};
        if (poll(&stop, 1, static_cast<int>(retry.count())) > 0) return;
        // After 32 s comes 60, not 64; a successful first read sets the wait back to 1 s.
        retry = std::min<std::chrono::milliseconds>(retry * 2, kLongestRetry);
    }
}

}  // namespace kald::serve

extern "C" kald::serve::OtherLines* kald_postgres_other_lines(const std::string& url, const std::string& server) {
    return new kald::serve::PostgresOtherLines(url, server);
}
