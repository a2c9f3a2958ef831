// The web view against clients that misbehave: bodies it was not asked for, requests that
// never end, pages that go without a word, names it is not reached by, and a second server on
// its address. Each is met without memory, threads or time that the shop's own pages need.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "web/access.h"
#include "web/web_fixture.h"

namespace kald::web {
namespace {

using namespace kald::web::testing;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(30);

// A client's socket as the test drives it, byte for byte.
class RawClient {
public:
    explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // What comes until the server closes, or until the answer holds until (when given).
    std::string Read(std::string_view until = {}, Clock::duration patience = kPatience) {
        const auto end = Clock::now() + patience;
        std::string got;
        while (Clock::now() < end && (until.empty() || got.find(until) == std::string::npos)) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    bool Closed() const { return closed_; }

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

std::int64_t ProcessKb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::stoll(line.substr(std::strlen(field)));
    return -1;
}

class WebGuardTest : public WebServerTest {
protected:
    std::string HostHeader() const { return "Host: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n"; }
    std::string Bearer() const { return std::string("Authorization: Bearer ") + kToken + "\r\n"; }
};

// Only the names the view is reached by are answered; a page of a site whose name was made to
// resolve here learns nothing, not even on a connection that asked rightly before.
TEST_F(WebGuardTest, OnlyTheViewsOwnNamesAreAnswered) {
    WebOptions options;
    options.hostNames = {"Shop-View.example"};
    Start(kToken, options);
    const std::string port = std::to_string(server_->Port());
    std::vector<std::string> good = {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port, "shop-view.example", "SHOP-VIEW.example.:" + port,
                                     "10.1.2.3"};
    for (const auto& name : MachineNames()) good.push_back(name + ":" + port);
    for (const auto& host : good) {
        const auto res = client_->Get("/api/lines", {{"Host", host}});
        ASSERT_TRUE(res) << host;
        EXPECT_EQ(res->status, 200) << host;
    }
    for (const char* host : {"evil.example", "evil.example:8080", "shop-view.example.evil.example", "127.0.0.1.evil.example", "[::1"}) {
        for (const char* path : {"/api/lines", "/api/journal", "/api/programs/lathe/O1.NC", "/"}) {
            const auto res = client_->Get(path, {{"Host", host}});
            ASSERT_TRUE(res) << host;
            EXPECT_EQ(res->status, 421) << host << path;
            EXPECT_EQ(res->body.find("lathe"), std::string::npos) << host << path;
        }
    }
    RawClient raw(server_->Port());
    ASSERT_TRUE(raw.Send("GET /api/lines HTTP/1.1\r\n" + HostHeader() + "\r\nGET /api/lines HTTP/1.1\r\nHost: evil.example\r\n\r\n"));
    const std::string both = raw.Read();
    EXPECT_NE(both.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(both.find("HTTP/1.1 421"), std::string::npos);
    EXPECT_EQ(both.find("lathe", both.find("HTTP/1.1 421")), std::string::npos);
}

// Bodies are looked at by their headers first: one sent without the token, or larger than an
// action takes, is never read, and two versions of a long program are compared in little
// memory, however many clients ask at once.
TEST_F(WebGuardTest, MemoryStaysFlatUnderBodiesNotAskedForAndLongDifferences) {
    std::string older, newer;
    for (int i = 0; i < 3990; ++i) {
        older += "N" + std::to_string(i) + " G01 X" + std::to_string(i) + "\n";
        newer += "N" + std::to_string(i) + (i % 2 ? " G00 Y" : " G01 X") + std::to_string(i) + "\n";
    }
    dir_.File("lathe/O1.NC", newer);
    dir_.File("lathe/O1.NC.~1~", older);
    const std::string body(16u << 20, 'G');
    // The client library makes what it shares between requests (its compiled patterns) at its
    // first request: made here, on one thread, the clients below only read it.
    ASSERT_TRUE(httplib::Client("127.0.0.1", server_->Port()).Get("/api/lines"));
    const std::int64_t before = ProcessKb("VmHWM:");

    std::vector<std::thread> clients;
    std::atomic<int> refused{0}, compared{0};
    for (int i = 0; i < 24; ++i) {
        clients.emplace_back([&, i] {
            RawClient raw(server_->Port());
            const std::string auth = i % 3 == 0 ? std::string("Authorization: Bearer wrong-token\r\n") : std::string();
            raw.Send("POST /api/lines/lathe/queue?name=O1.NC HTTP/1.1\r\n" + HostHeader() + auth +
                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
            raw.Send(body);  // cut short by the server: it reads none of it
            if (raw.Read("\r\n\r\n").starts_with("HTTP/1.1 401")) ++refused;
        });
        if (i % 3) continue;
        clients.emplace_back([&] {
            httplib::Client c("127.0.0.1", server_->Port());
            c.set_read_timeout(60);
            const auto res = c.Get("/api/programs/lathe/O1.NC/diff?from=O1.NC.~1~&to=O1.NC");
            std::size_t marked = 0;
            for (auto at = res ? res->body.find("\"op\":\"") : std::string::npos; at != std::string::npos;
                 at = res->body.find("\"op\":\"", at + 1))
                marked += res->body[at + 6] != ' ';
            if (res && res->status == 200 && marked == 2u * 1995) ++compared;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(compared, 8);
    EXPECT_EQ(refused, 24);
    // The body sent is the test's own, one for all; what the server would have read is
    // hundreds of megabytes more, and so are eight tables of two versions' lines.
    EXPECT_LT(ProcessKb("VmHWM:") - before, 200 << 10) << "KB";
    EXPECT_TRUE(lines_.Asked().empty());
}

// Clients that send a request line a byte at a time, and never finish, hold no thread: the
// lines are answered at once meanwhile, and each slow one is closed when its time for the
// headers is up.
TEST_F(WebGuardTest, RequestsThatNeverEndLeaveTheViewAnsweringAndAreClosed) {
    WebOptions options;
    options.limits.head = std::chrono::seconds(2);
    Start(kToken, options);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<RawClient>(server_->Port()));
        ASSERT_TRUE(slow.back()->Connected());
        slow.back()->Send("GET /api/li");
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (auto& c : slow) c->Send("n");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    httplib::Client foreman("127.0.0.1", server_->Port());
    foreman.set_read_timeout(60);
    for (int i = 0; i < 20; ++i) {
        const auto res = foreman.Get("/api/lines");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
    }
    for (auto& c : slow) {
        EXPECT_NE(c->Read().find("408"), std::string::npos);
        EXPECT_TRUE(c->Closed());
    }
    done = true;
    trickle.join();
}

// A page's event stream is let go the moment the page closes it, with nothing written to find
// that out; a page refused for want of room is told so and its connection closed.
TEST_F(WebGuardTest, AStreamsPlaceIsFreeAsSoonAsItsPageGoesAndARefusalClosesItsConnection) {
    Start(kToken, 1);
    const std::string ask = "GET /api/events HTTP/1.1\r\n" + HostHeader() + "\r\n";
    auto watcher = std::make_unique<RawClient>(server_->Port());
    ASSERT_TRUE(watcher->Send(ask));
    const std::string first = watcher->Read("\"state\":\"idle\"");
    ASSERT_NE(first.find("event: lines"), std::string::npos) << first;
    for (int round = 0; round < 3; ++round) {
        RawClient refused(server_->Port());
        ASSERT_TRUE(refused.Send(ask));
        const std::string answer = refused.Read();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
        EXPECT_TRUE(refused.Closed());

        // The page goes; no line changes, so nothing is written to it. Its place is free within
        // moments, far sooner than any word a stream says to find out a page gone.
        watcher.reset();
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!watcher && Clock::now() < end) {
            auto again = std::make_unique<RawClient>(server_->Port());
            again->Send(ask);
            if (again->Read("\r\n\r\n").starts_with("HTTP/1.1 200")) watcher = std::move(again);
        }
        ASSERT_TRUE(watcher) << "round " << round;
    }
}

// An action is an action with or without a body: the manual's curl -X POST sends neither
// Content-Length nor a body, and the connection goes on to its next request.
TEST_F(WebGuardTest, AnActionWithoutABodyIsTakenAndTheConnectionKeptForTheNext) {
    RawClient raw(server_->Port());
    const std::string pause = "POST /api/lines/lathe/pause HTTP/1.1\r\n" + HostHeader() + Bearer() + "\r\n";
    const std::string cancel = "POST /api/lines/lathe/cancel?id=4 HTTP/1.1\r\n" + HostHeader() + Bearer() +
                               "Content-Length: 2\r\n\r\n{}";
    ASSERT_TRUE(raw.Send(pause));
    EXPECT_TRUE(raw.Read("\r\n\r\n").starts_with("HTTP/1.1 200"));
    ASSERT_TRUE(raw.Send(cancel));
    EXPECT_NE(raw.Read("}").find("\"action\":\"cancel\""), std::string::npos);
    ASSERT_TRUE(raw.Send("POST /api/lines/lathe/queue?name=O1.NC HTTP/1.1\r\n" + HostHeader() + Bearer() + "\r\n"));
    EXPECT_TRUE(raw.Read("\r\n\r\n").starts_with("HTTP/1.1 400"));
    EXPECT_EQ(lines_.Asked(), (std::vector<std::string>{"pause", "cancel 4"}));
}

// A second server is refused the address the first listens on, rather than given half its
// requests.
TEST_F(WebGuardTest, ASecondServerCannotListenOnTheViewsAddress) {
    WebServer second(lines_, journal_, kToken);
    std::string why;
    EXPECT_FALSE(second.Start({"127.0.0.1", server_->Port()}, &why));
    EXPECT_NE(why.find("in use"), std::string::npos) << why;
    Get("/api/lines");
}

}  // namespace
}  // namespace kald::web
