#include "serve/line_publisher.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

#include "journal/postgres_store.h"

namespace kald::serve {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Bytes that move are written no more often than this.
constexpr auto kBytesEvery = std::chrono::seconds(1);

bool Last(const std::string& state) { return state == "removed" || state == "gone"; }

}  // namespace

std::string UtcMillis(std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    const auto n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

std::string LineStateText(const Line& line, const std::string& retryAt) {
    const LineState& s = line.state;
    json queue = json::array();
    for (const QueueItem& item : line.queue) queue.push_back({{"id", item.id}, {"name", item.name}});
    const json out = {
        {"state", s.state},     {"bytes", s.bytes},   {"total", s.total ? json(*s.total) : json(nullptr)},
        {"program", s.program}, {"file", s.file},     {"pausedBy", s.pausedBy ? json(*s.pausedBy) : json(nullptr)},
        {"since", s.since},     {"reason", s.reason}, {"retryAt", s.state == "down" ? retryAt : std::string()},
        {"queue", queue}};
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<web::LineView> LineViewOf(const journal::LineState& state) {
    const json s = json::parse(state.state, nullptr, false);
    if (!s.is_object() || !s.contains("state") || !s["state"].is_string()) return std::nullopt;
    web::LineView view;
    const auto text = [&](const char* key) {
        return s.contains(key) && s[key].is_string() ? s[key].get<std::string>() : std::string();
    };
    view.name = state.machine;
    view.server = state.server;
    view.here = false;
    view.updated = state.updated;
    view.state = text("state");
    if (s.contains("bytes") && s["bytes"].is_number_integer()) view.bytes = s["bytes"].get<std::int64_t>();
    if (s.contains("total") && s["total"].is_number_integer()) view.total = s["total"].get<std::int64_t>();
    view.program = text("program");
    view.file = text("file");
    if (s.contains("pausedBy") && s["pausedBy"].is_string()) view.pausedBy = s["pausedBy"].get<std::string>();
    view.since = text("since");
    view.reason = text("reason");
    view.retryAt = text("retryAt");
    if (s.contains("queue") && s["queue"].is_array())
        for (const json& item : s["queue"])
            if (item.is_object() && item.contains("id") && item["id"].is_number_integer() && item.contains("name") &&
                item["name"].is_string())
                view.queue.push_back({item["id"].get<std::int64_t>(), item["name"].get<std::string>()});
    return view;
}

LinePublisher::LinePublisher(journal::StorePlace place, std::string server)
    : place_(std::move(place)), server_(std::move(server)) {
    thread_ = std::thread([this] { Run(); });
}

LinePublisher::~LinePublisher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LinePublisher::Publish(const Line& line, const std::string& retryAt) {
    {
        std::lock_guard lock(mutex_);
        auto& last = lastState_[line.name];
        if (last != line.state.state) urgent_ = true;
        last = line.state.state;
        pending_[line.name] = {LineStateText(line, retryAt), line.state.state};
        ++changes_;
    }
    wake_.notify_all();
}

void LinePublisher::Run() {
    std::unique_ptr<journal::Store> store;
    SteadyClock::time_point lastRound{};
    bool failed = false, told = false;
    std::uint64_t failedAt = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        // A store that failed is tried again at the next change, not before.
        const bool blocked = failed && changes_ == failedAt;
        if (stopping_ && (pending_.empty() || blocked)) break;
        const auto now = SteadyClock::now();
        std::map<std::string, Pending> batch;
        if (!pending_.empty() && !blocked) {
            if (!urgent_ && !stopping_ && now < lastRound + kBytesEvery) {
                wake_.wait_until(lock, lastRound + kBytesEvery);
                continue;
            }
            batch.swap(pending_);
        } else if (!blocked && !written_.empty() && now >= lastRound + kLineStateRefresh) {
            // Written again as it is, so that a reader tells a line that stays idle from one
            // whose server has ended.
            batch = written_;
        } else {
            if (blocked || written_.empty()) wake_.wait(lock);
            else wake_.wait_until(lock, lastRound + kLineStateRefresh);
            continue;
        }
        urgent_ = false;
        const std::uint64_t takenAt = changes_;
        lock.unlock();
        std::string why;
        std::vector<std::string> done;
        for (const auto& [machine, p] : batch) {
            if (!store) store = journal::OpenStore(place_, true, &why);
            if (!store || !store->PutLineState({server_, machine, p.text, UtcMillis()}, &why)) {
                store.reset();
                break;
            }
            done.push_back(machine);
        }
        lock.lock();
        lastRound = SteadyClock::now();
        failed = done.size() < batch.size();
        failedAt = takenAt;
        for (auto& [machine, p] : batch) {
            if (std::find(done.begin(), done.end(), machine) == done.end()) {
                pending_.try_emplace(machine, p);
            } else if (Last(p.state)) {
                written_.erase(machine);
            } else {
                written_[machine] = p;
            }
        }
        // Said once while the store stays out of reach; the lines go on all the same.
        if (failed && !told) {
            const std::string line = "kald serve: the lines' states are not written to " +
                                     journal::WithoutPassword(place_.where) + ": " + why + "\n";
            (void)!write(STDERR_FILENO, line.data(), line.size());
        }
        told = failed;
    }
}

}  // namespace kald::serve
