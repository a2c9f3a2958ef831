#pragma once
// Notifications to a person's phone: for each [[serve.notify]] table, the events it wants
// (a program failed, a line down or up again, a review waiting, an NC holding a send too long,
// a program sent or received) POSTed to its URL as one sentence. The deliveries run on a thread
// of their own with libcurl, each tried again after a pause that grows, up to a limit; one that
// cannot be delivered is said once in the server's log. A line never waits for one.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/web_settings.h"
#include "serve/ways_out.h"

namespace kald::serve {

// How a URL is told: a chat tool's incoming webhook takes {"text": "..."}; an ntfy topic (its
// host's name begins with "ntfy") takes the sentence as a plain body, with a Title header.
struct NotifyRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
};
NotifyRequest RequestFor(const std::string& url, const std::string& title, const std::string& text);

// The sentence an event is told in ("lathe-07: O1234 failed: ..."), and which of the tables'
// words it answers to; empty when no table's word is for it.
struct Notice {
    std::string what;  // failed, down, up, review, sent, received
    std::string text;
};
Notice NoticeOf(const ServerEvent& event);

class Notifier final : public WayOut {
public:
    struct Pace {
        int tries = 4;                                     // each notification, at most
        std::chrono::milliseconds firstPause{1000};        // doubling between tries
        std::chrono::milliseconds timeout{10000};          // one try, connection and answer
    };
    Notifier(std::vector<host::NotifyTarget> targets, std::string server, Pace pace);
    Notifier(std::vector<host::NotifyTarget> targets, std::string server) : Notifier(std::move(targets), std::move(server), Pace{}) {}
    // What is still being tried is given up.
    ~Notifier() override;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // On the supervisor's thread: queues what a table wants, and returns at once.
    void Heard(const ServerEvent& event) override;

private:
    struct Delivery {
        NotifyRequest request;
        int tries = 0;
        std::chrono::steady_clock::time_point due;
    };
    struct Hold {
        std::chrono::steady_clock::time_point since;
        std::string program;
        std::vector<bool> told;  // by table
    };
    void Queue(std::size_t target, const std::string& title, const std::string& text);
    void Run();
    bool Deliver(const NotifyRequest& request, std::string* why);

    const std::vector<host::NotifyTarget> targets_;
    const std::string server_;
    const Pace pace_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Delivery> queue_;
    std::map<std::string, Hold> holds_;  // by line: a send the NC holds
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace kald::serve
