#pragma once
// The server's figures for Prometheus, in its text exposition format: for each line its state,
// its bytes and transfers, what was filed and answered, how long the NC held it and how long
// it was down, its restarts and its parity faults; for the server, the journal's rows waiting
// for their database, and which build it is. They are counted from the server's feed of
// events on the supervisor's thread and read by the web view's threads.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "serve/event_feed.h"

namespace kald::serve {

class Metrics {
public:
    // spooled: the journal's rows waiting for the database, read at each scrape; none: no spool.
    Metrics(const Clock& clock, std::string server, std::string version, std::function<std::int64_t()> spooled = {})
        : clock_(clock), server_(std::move(server)), version_(std::move(version)), spooled_(std::move(spooled)) {}

    void Heard(const ServerEvent& event);
    std::string Text() const;

private:
    struct PerLine {
        LineStatus state = LineStatus::Opening;
        std::optional<Holder> holder;
        Clock::TimePoint since{};
        std::int64_t received = 0, sent = 0;  // bytes
        std::map<std::pair<std::string, std::string>, std::int64_t> transfers;  // direction, result
        std::int64_t filed = 0, failed = 0, answered = 0, notFound = 0, parity = 0, restarts = 0;
        double held = 0, down = 0;  // seconds, up to since
    };
    void Count(PerLine& line, const Happening& h);

    const Clock& clock_;
    const std::string server_;
    const std::string version_;
    const std::function<std::int64_t()> spooled_;
    mutable std::mutex mutex_;
    std::map<std::string, PerLine> lines_;
};

}  // namespace kald::serve
