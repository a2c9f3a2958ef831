// Notifications against a listener of the test's own: a delivery answered 500 is tried again
// and arrives, one never answered is given up and said once, an NC's long hold is told, and
// the supervisor's thread never waits for any of it.

#include "notify/notifier.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/loopback.h"

namespace kald::serve {
namespace {

using namespace std::chrono_literals;

// Answers each POST by what it says: a reception held until the test lets it go, then 200; a
// send 500 the first time, 200 after; a failure never (the connection closed unanswered).
class Listener {
public:
    Listener() : thread_([this] { Serve(); }) {}
    // The thread can be blocked in two places, holding back a reception's answer or accepting a
    // connection. ending_ with the notify frees the first and the socket's shutdown the second;
    // without both, join could wait for ever.
    ~Listener() {
        {
            // ending_ changes under the mutex so that it cannot slip in between the waiting
            // thread's check and its sleep, where the notify would be lost.
            const std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        ::shutdown(listener_.Fd(), SHUT_RDWR);
        thread_.join();
    }
    int Port() const { return listener_.Port(); }
    void LetGo() {
        const std::lock_guard lock(mutex_);
        // Never set back: once let go, later receptions are answered at once.
        letGo_ = true;
        changed_.notify_all();
    }
    // Every request, head and body, as it came.
    bool WaitFor(std::size_t n, std::vector<std::string>* got) {
        std::unique_lock lock(mutex_);
        // The 60 s are a ceiling, as the wait ends when the nth request is in. After a timeout got
        // is still filled, so a failing test can show what did come.
        const bool ok = changed_.wait_for(lock, 60s, [&] { return requests_.size() >= n; });
        *got = requests_;
        return ok;
    }

private:
    // Connections are served one at a time, so while a reception's answer is held no other request
    // is read or answered.
    void Serve() {
        for (;;) {
            const int fd = listener_.Accept();
            if (fd < 0) return;
            std::string request;
            char buffer[4096];
            // One read may bring only part of a request, so reading goes on until the head and the
            // announced body are complete.
            for (;;) {
                const auto head = request.find("\r\n\r\n");
                if (head != std::string::npos) {
                    const auto at = request.find("Content-Length: ");
                    // 16 is the length of "Content-Length: ", and stoul stops at the end of the
                    // digits. Without the header the body counts as empty.
                    const std::size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
                    // The 4 is the blank line's "\r\n\r\n": found at 120 with a length of 50, the
                    // request is whole at 174 bytes.
                    if (request.size() >= head + 4 + length) break;
                }
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::unique_lock lock(mutex_);
            // Recorded before it is answered, so that WaitFor can see a request whose answer is
            // still held.
            requests_.push_back(request);
            changed_.notify_all();
            std::string answer;
            // The word is sought in head and body alike. A failure's text speaks of "a reception
            // failed", which holds neither "received" nor "sent", and so falls through to the last
            // case.
            if (request.find("received") != std::string::npos) {
                // The wait gives up the mutex, without which WaitFor and LetGo could not get in.
                // ending_ lets the destructor finish when a test stops before LetGo.
                changed_.wait(lock, [&] { return letGo_ || ending_; });
                answer = "200 OK";
            } else if (request.find("sent") != std::string::npos) {
                answer = sentOnce_++ == 0 ? "500 Internal Server Error" : "200 OK";
            } else if (request.find("failed") == std::string::npos) {
                answer = "200 OK";
            }
            lock.unlock();
            if (!answer.empty()) {
                // Connection: close keeps the client from reusing the connection, as this loop
                // reads one request from each.
                const std::string text = "HTTP/1.1 " + answer + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                [[maybe_unused]] const auto n = ::write(fd, text.data(), text.size());
            }
            ::close(fd);
        }
    }

    testing::LoopbackListener listener_{8};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
    bool letGo_ = false, ending_ = false;
    int sentOnce_ = 0;
    // Declared last so that the socket, mutex and flags exist before Serve starts using them.
    std::thread thread_;
};

// Counts the entries that contain part, each once however often it occurs there.
std::size_t Count(const std::vector<std::string>& all, const std::string& part) {
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& r) { return r.find(part) != std::string::npos; }));
}

TEST(Notifier, RetriedOnesArriveTheUndeliverableIsSaidOnceAndNoLineWaits) {
    Listener listener;
    // Parity has no word in this list and down is left out of it, so neither may lead to a
    // request.
    host::NotifyTarget target{"http://127.0.0.1:" + std::to_string(listener.Port()) + "/hooks/lathes",
                              {"received", "sent", "failed", "held"}, 1};
    ::testing::internal::CaptureStderr();
    std::vector<std::string> got;
    {
        // The inner scope ends the notifier before the captured log is read. The 3 is the number
        // of tries, which the log repeats as "after 3 tries".
        Notifier notifier({target}, "hall-1", Notifier::Pace{3, 50ms, 5000ms});
        Line line;
        line.name = "lathe-07";
        const auto happen = [&](Happening::What what, std::string program, std::string file, std::string reason) {
            Happening h{what, std::move(program), std::move(file), 812, "", 0, std::move(reason)};
            ServerEvent e(ServerEvent::Kind::Happened, line);
            // e only points at h, which is gone when this lambda returns, so Heard must take what
            // it needs before then.
            e.happening = &h;
            notifier.Heard(e);
        };
        happen(Happening::What::Received, "O1234", "O1234.NC", "");
        // Makes sure that the first delivery is under way and held before anything else is queued.
        ASSERT_TRUE(listener.WaitFor(1, &got));
        // The first is held by the listener: what comes meanwhile is queued, never waited for.
        happen(Happening::What::Sent, "O1234", "O1234.NC", "");
        happen(Happening::What::Failed, "", "FAILED-20270105T040000Z.NC", "the line fell silent");
        happen(Happening::What::Parity, "", "", "");  // no table's word
        notifier.Heard(ServerEvent(ServerEvent::Kind::Down, line));  // not wanted here
        // Nothing has been answered up to here, so the four calls above came back without an
        // answer from the listener.
        listener.LetGo();
        // received; sent twice; failed three times.
        ASSERT_TRUE(listener.WaitFor(6, &got)) << got.size();
        // One thread delivers: the hold is told after the failure's last try has been said.
        line.state.state = LineStatus::Paused;
        line.state.pausedBy = Holder::Dc3;
        line.state.program = "O1234";
        notifier.Heard(ServerEvent(ServerEvent::Kind::State, line));
        ASSERT_TRUE(listener.WaitFor(7, &got)) << got.size();
    }
    // Returns at once but copies the requests again, so that one sent while the notifier was
    // ending would show in the count.
    listener.WaitFor(7, &got);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // One received, two sent, three failed and one held make 7.
    EXPECT_EQ(got.size(), 7u);
    // The x in the raw string's delimiter is needed because the text itself contains )" after
    // "bytes", which would end a plain one.
    EXPECT_EQ(Count(got, R"x({"text":"lathe-07: O1234 received (812 bytes)"})x"), 1u);
    EXPECT_EQ(Count(got, R"x({"text":"lathe-07: O1234 sent (812 bytes)"})x"), 2u);
    EXPECT_EQ(Count(got, "lathe-07: a reception failed: the line fell silent; kept as FAILED-20270105T040000Z.NC"), 3u);
    EXPECT_EQ(Count(got, "lathe-07: the NC has held O1234 for 1 s"), 1u);
    EXPECT_EQ(Count(got, "POST /hooks/lathes HTTP/1.1"), 7u);
    EXPECT_EQ(Count({log}, "a notification not delivered"), 1u) << log;
    EXPECT_NE(log.find("to 127.0.0.1:" + std::to_string(listener.Port()) + " after 3 tries"), std::string::npos) << log;
    EXPECT_EQ(log.find("/hooks/"), std::string::npos) << "a webhook's path is its secret";
}

TEST(Notifier, AnNtfyTopicTakesPlainTextWithATitleAndAWebhookJson) {
    const auto ntfy = RequestFor("https://ntfy.sh/shop-lathes", "kald serve on hall-1: lathe-07", "lathe-07 is up again");
    EXPECT_EQ(ntfy.body, "lathe-07 is up again");
    EXPECT_EQ(ntfy.headers[0], "Title: kald serve on hall-1: lathe-07");
    // An ntfy on another host, with plain HTTP and a port, is treated alike: the quotes go out
    // untouched, while the webhook's JSON below has to escape them.
    const auto own = RequestFor("http://ntfy.shop.lan:8080/lathes", "t", "x \"quoted\"");
    EXPECT_EQ(own.body, "x \"quoted\"");
    const auto hook = RequestFor("https://chat.example/hooks/abc", "t", "x \"quoted\"");
    EXPECT_EQ(hook.body, R"({"text":"x \"quoted\""})");
    EXPECT_EQ(hook.headers, (std::vector<std::string>{"Content-Type: application/json"}));
}

}  // namespace
}  // namespace kald::serve
