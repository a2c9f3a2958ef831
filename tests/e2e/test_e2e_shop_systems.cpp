// Where a shop's other systems meet kald serve, each against the real counterpart the test
// starts itself on the loopback address: Prometheus scraping the view's /metrics, a mosquitto
// broker taking the lines' states and events, a webhook that never answers.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>

#include "ser2net.h"
#include "serve_fixture.h"
#include "support/loopback.h"

namespace kald::e2e {
namespace {

using namespace std::chrono_literals;

// Where a program is on the PATH; empty: not installed.
std::string Which(const std::string& program) {
    // The places are a fixed list, tried in order, and the environment's PATH is not read: a
    // program installed elsewhere counts as not installed, and a test that asks for it skips.
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/bin"})
        if (const fs::path p = fs::path(dir) / program; access(p.c_str(), X_OK) == 0) return p.string();
    return {};
}

// What the tests against shop systems share. ServeAPunch() alone sets view_ and viewPort_; a test
// that needs no web view configures and starts the server itself.
class ShopSystems : public Serve {
protected:
    // The server on one line whose NC punches O1001, once it has filed it.
    httplib::Client& ServeAPunch() {
        Config({{"lathe", LineOf(Nc(1001))}});
        // Port 0 lets the system choose a free one, so the number is known only from the line the
        // server prints, which is read back below.
        auto& s = StartServer({"--http", "127.0.0.1:0"});
        // EXPECT and not ASSERT in this method: a fatal assertion returns without a value, which a
        // function returning a reference cannot do.
        EXPECT_TRUE(Stored("lathe/O1001.NC", StoredFromTape(Program(1001)))) << s.ScreenText();
        std::smatch m;
        // A named copy, since the match holds iterators into the string it searched; a temporary
        // would be gone before m[1] is read.
        const std::string screen = s.ScreenText();
        EXPECT_TRUE(std::regex_search(screen, m, std::regex(R"(web view: http://127\.0\.0\.1:(\d+)/)"))) << screen;
        viewPort_ = std::stoi(m[1].str());
        // Held by the fixture, so the reference returned stays good until the test ends or the
        // method is called again.
        view_ = std::make_unique<httplib::Client>("127.0.0.1", viewPort_);
        return *view_;
    }
    std::unique_ptr<httplib::Client> view_;
    int viewPort_ = 0;
};

TEST_F(ShopSystems, PrometheusScrapesTheViewAndFindsTheBytesOfAPunch) {
    // Both are needed: promtool checks the form of the metrics text, prometheus does the scraping.
    if (Which("prometheus").empty() || Which("promtool").empty()) GTEST_SKIP() << "prometheus is not installed";
    httplib::Client& view = ServeAPunch();
    const std::int64_t bytes = static_cast<std::int64_t>(StoredFromTape(Program(1001)).size()) - 1;  // its 1Ah is no part of it
    // Cut off before the server label's value, which the test does not fix. The sample is then
    // recognised by its end: for 1234 bytes "} 1234" and a newline, so that neither 12345 nor
    // 51234 passes.
    const std::string received = "kald_received_bytes_total{machine=\"lathe\",server=";
    std::string text;
    // Polled, since the program's file being in place does not show that the counter has been
    // raised yet.
    ASSERT_TRUE(server_->WaitUntil([&] {
        const auto res = view.Get("/metrics");
        // A failed request or another status leaves the text empty, which matches nothing and so
        // leads to another try.
        text = res && res->status == 200 ? res->body : "";
        return text.find(received) != std::string::npos &&
               text.find("} " + std::to_string(bytes) + "\n", text.find(received)) != std::string::npos;
    })) << text;
    Write(Path("metrics.txt"), text);
    EXPECT_EQ(std::system(("promtool check metrics < " + Path("metrics.txt").string()).c_str()), 0) << text;
    // As every GET: no token, but only for a name the view is reached by.
    const auto rebound = view.Get("/metrics", {{"Host", "attacker.example"}});
    // There has to be a response at all: the foreign Host is refused with a status, not by a
    // dropped connection.
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 421);

    const int port = FreeLoopbackPort();
    fs::create_directories(Path("prometheus"));
    // Prometheus scrapes once a minute unless told otherwise, which is as long as the wait below
    // lasts; at 1 s a sample comes well within it.
    Write(Path("prometheus/prometheus.yml"), "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: kald\n"
                                             "    static_configs:\n      - targets: ['127.0.0.1:" +
                                                 std::to_string(viewPort_) + "']\n");
    KaldSession prometheus(In(Which("prometheus"), {"--config.file=" + Path("prometheus/prometheus.yml").string(),
                                             "--storage.tsdb.path=" + Path("prometheus/data").string(),
                                             "--web.listen-address=127.0.0.1:" + std::to_string(port)}));
    httplib::Client api("127.0.0.1", port);
    nlohmann::json answer;
    ASSERT_TRUE(prometheus.WaitUntil(
        [&] {
            // The query names the machine only, so the server label's value need not be known
            // here.
            const auto res = api.Get("/api/v1/query", httplib::Params{{"query", "kald_received_bytes_total{machine=\"lathe\"}"}},
                                     httplib::Headers{});
            if (!res || res->status != 200) return false;
            answer = nlohmann::json::parse(res->body, nullptr, false);
            // The result is an empty array until the first scrape is in; exactly one series is
            // wanted, so a second one for the machine would fail the wait.
            return answer.is_object() && answer["data"]["result"].size() == 1;
        },
        60s))
        << answer.dump() << prometheus.ScreenText();
    // Prometheus gives a sample as a pair, the time and then the value as a string, hence index 1
    // and the comparison with text.
    EXPECT_EQ(answer["data"]["result"][0]["value"][1], std::to_string(bytes)) << answer.dump();
}

// A broker of the test's own, on a port of its own, keeping nothing on disk.
class Broker {
public:
    // Returns once the port is listened on or the wait has run out. The outcome of the wait is
    // dropped here, so the caller has to assert Up().
    Broker(const Serve& test, const fs::path& folder, int port) : port_(port) {
        fs::create_directories(folder);
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before mosquitto reads it. Without persistence a broker started again knows no retained
        // message: what it then retains was published to it anew.
        std::ofstream(folder / "mosquitto.conf") << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                                                 << "persistence false\n";
        SessionOptions o;
        o.program = Which("mosquitto");
        o.args = {"-c", (folder / "mosquitto.conf").string()};
        o.cwd = folder;
        session_ = std::make_unique<KaldSession>(o);
        session_->WaitUntil([&] { return Listening(port_); });
        (void)test;
    }
    bool Up() const { return Listening(port_); }

private:
    int port_;
    std::unique_ptr<KaldSession> session_;
};

// mosquitto_sub -v on kald/#, into a file: each message a line, "TOPIC PAYLOAD".
class Subscriber {
public:
    // The shell is there for the redirection; exec puts mosquitto_sub in its place, so the
    // session's process is the subscriber itself. Nothing waits for the subscription to stand, so
    // callers poll the file.
    Subscriber(const fs::path& file, int port) : file_(file) {
        SessionOptions o;
        o.program = "/bin/sh";
        o.args = {"-c", "exec " + Which("mosquitto_sub") + " -h 127.0.0.1 -p " + std::to_string(port) +
                            " -v -t 'kald/#' > '" + file.string() + "'"};
        session_ = std::make_unique<KaldSession>(o);
    }
    // The payloads of the topic, in order.
    std::vector<std::string> On(const std::string& topic) const {
        // Read afresh at each call, as the subscriber goes on appending. A file not there yet
        // gives no payloads.
        std::ifstream in(file_);
        std::vector<std::string> out;
        // The space belongs to the match, so a longer topic with the same beginning is not taken:
        // "kald/hall-1/status online" gives "online" for the topic "kald/hall-1/status".
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(topic + " ")) out.push_back(line.substr(topic.size() + 1));
        return out;
    }
    // The states of the line's messages, in order.
    std::vector<std::string> States(const std::string& topic) const {
        std::vector<std::string> out;
        for (const std::string& payload : On(topic)) {
            // Without exceptions a bad payload parses to a discarded value, which is no object; it
            // still gets an entry, so the states keep step with On().
            const auto j = nlohmann::json::parse(payload, nullptr, false);
            out.push_back(j.is_object() ? j.value("state", "?") : "not JSON: " + payload);
        }
        return out;
    }
    std::string Text() const {
        std::ifstream in(file_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    fs::path file_;
    std::unique_ptr<KaldSession> session_;
};

// Whole payloads are compared, not parts of them.
bool Has(const std::vector<std::string>& all, const std::string& one) {
    return std::find(all.begin(), all.end(), one) != all.end();
}

TEST_F(ShopSystems, TheBrokerHearsEveryStateAndEventAndIsGivenTheStatesAgainAfterARestart) {
    if (Which("mosquitto").empty() || Which("mosquitto_sub").empty()) GTEST_SKIP() << "mosquitto is not installed";
    const int port = FreeLoopbackPort();
    auto broker = std::make_unique<Broker>(*this, Path("broker"), port);
    ASSERT_TRUE(broker->Up());
    // Listening before the server starts, so that the states from its very start are heard too.
    Subscriber before(Path("before.txt"), port);
    constexpr int kLongPunch = 300;  // some 8 s at 9600 bit/s: under way while the broker goes
    Config({{"lathe", LineOf(Nc(1001, {}, 1500, kLongPunch))}});
    // Added after Config() has written the machines and before the server starts; the temporary
    // stream closes the file in between.
    std::ofstream(Path("kald.toml"), std::ios::app)
        << "[serve]\nserver = \"hall-1\"\nmqtt = \"mqtt://127.0.0.1:" << port << "\"\n";
    auto& s = StartServer();
    const std::string state = "kald/hall-1/lathe/state", event = "kald/hall-1/lathe/event";
    // The reception comes after the server's going online and the idle line, so once it is heard
    // those two are checked without a wait.
    ASSERT_TRUE(s.WaitUntil([&] { return Has(before.States(state), "receiving"); })) << before.Text() << s.ScreenText();
    EXPECT_TRUE(Has(before.On("kald/hall-1/status"), "online")) << before.Text();
    EXPECT_TRUE(Has(before.States(state), "idle")) << before.Text();
    // As /api/lines gives it: the same encoder.
    const auto first = nlohmann::json::parse(before.On(state).front(), nullptr, false);
    for (const char* key : {"name", "state", "bytes", "since", "server", "here", "queue"})
        EXPECT_TRUE(first.contains(key)) << key << " " << first.dump();

    // The broker goes and comes back while the punch goes on.
    broker.reset();
    // The old broker is let go first, in a statement of its own: a plain assignment would build
    // the new one while the old still held the port.
    broker = std::make_unique<Broker>(*this, Path("broker"), port);
    ASSERT_TRUE(broker->Up());
    const std::string stored = StoredFromTape(Program(1001, kLongPunch));
    ASSERT_TRUE(Stored("lathe/O1001.NC", stored)) << s.ScreenText();
    ASSERT_TRUE(Shown("lathe: idle")) << s.ScreenText();
    // A new subscriber to a broker that came back empty: the idle state it hears must have been
    // published after the broker's return.
    Subscriber after(Path("after.txt"), port);
    // What the broker retains once it is back is the line as it is now.
    ASSERT_TRUE(s.WaitUntil([&] {
        const auto states = after.States(state);
        return !states.empty() && states.back() == "idle";
    }, 60s)) << after.Text() << s.ScreenText();
    ASSERT_TRUE(s.WaitUntil([&] { return Has(after.On("kald/hall-1/status"), "online"); })) << after.Text();

    const auto [queued, said] = Queue({"lathe", "lathe/O1001.NC"});
    ASSERT_EQ(queued, 0) << said;
    nlohmann::json sent;
    ASSERT_TRUE(s.WaitUntil([&] {
        for (const std::string& payload : after.On(event)) {
            const auto j = nlohmann::json::parse(payload, nullptr, false);
            // The check for an object comes first, because value() throws on any other kind of
            // JSON.
            if (j.is_object() && j.value("event", "") == "sent") sent = j;
        }
        return sent.is_object();
    })) << after.Text();
    EXPECT_EQ(sent["program"], "O1001") << sent.dump();
    EXPECT_EQ(sent["bytes"], stored.size() - 1) << sent.dump();
    EXPECT_EQ(sent["machine"], "lathe");
    EXPECT_EQ(sent["server"], "hall-1");
    // A SHA-256 digest is 32 bytes, so 64 hexadecimal digits.
    EXPECT_EQ(sent["sha256"].get<std::string>().size(), 64u) << sent.dump();
    // back() needs no check for empty: the wait above has already seen a state in this file, which
    // only grows.
    EXPECT_TRUE(s.WaitUntil([&] { return after.States(state).back() == "idle"; })) << after.Text();

    // The server's end leaves it offline, retained.
    s.Signal(SIGTERM);
    ASSERT_TRUE(s.WaitForExit());
    // Subscribed only after the server has exited, so what it hears is what the broker retained.
    Subscriber last(Path("last.txt"), port);
    EXPECT_TRUE(s.WaitUntil([&] {
        const auto status = last.On("kald/hall-1/status");
        return !status.empty() && status.back() == "offline";
    })) << last.Text();
    EXPECT_TRUE(s.WaitUntil([&] {
        const auto states = last.States(state);
        return !states.empty() && states.back() == "gone";
    })) << last.Text();
}

// A webhook that takes every request and answers none, until the test ends.
class Silent {
public:
    Silent()
        : thread_([this] {
              for (;;) {
                  const int fd = listener_.Accept();
                  if (fd < 0) return;
                  char buffer[4096];
                  // Read before the lock is taken, so a client that connects and sends nothing
                  // does not block Heard().
                  const ssize_t n = ::read(fd, buffer, sizeof buffer);
                  const std::lock_guard lock(mutex_);
                  // Kept open and unanswered: closing it would end the request for the client,
                  // which is meant to go on waiting.
                  fds_.push_back(fd);
                  if (n > 0) heard_.append(buffer, static_cast<std::size_t>(n));
              }
          }) {}
    // The shutdown wakes the thread from Accept(), which then fails and ends the loop. Only after
    // the join are the connections closed, and with the thread gone that needs no lock.
    ~Silent() {
        ::shutdown(listener_.Fd(), SHUT_RDWR);
        thread_.join();
        for (int fd : fds_) ::close(fd);
    }
    int Port() const { return listener_.Port(); }
    std::string Heard() {
        const std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    testing::LoopbackListener listener_{8};
    std::mutex mutex_;
    std::vector<int> fds_;
    std::string heard_;
    // Declared last, so that the listener, the mutex and the buffers it uses exist before the
    // thread starts.
    std::thread thread_;
};

TEST_F(ShopSystems, AWebhookThatNeverAnswersHoldsUpNoLineNorTheServersEnd) {
    Silent hook;
    Config({{"lathe", LineOf(Nc(1001))}});
    std::ofstream(Path("kald.toml"), std::ios::app) << "[[serve.notify]]\nurl = \"http://127.0.0.1:" << hook.Port()
                                                    << "/hooks/lathes\"\nevents = [\"received\", \"sent\"]\n";
    auto& s = StartServer();
    ASSERT_TRUE(Stored("lathe/O1001.NC", StoredFromTape(Program(1001)))) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntil([&] { return hook.Heard().find("lathe: O1001 received") != std::string::npos; }))
        << hook.Heard();
    // The notification waits for its answer; the line sends meanwhile.
    ASSERT_TRUE(s.WaitUntil([&] { return Queue({"--list"}).second.find("lathe  idle since ") != std::string::npos; }));
    const auto [queued, said] = Queue({"lathe", "lathe/O1001.NC"});
    ASSERT_EQ(queued, 0) << said;
    ASSERT_TRUE(Shown("lathe: send done: O1001.NC")) << s.ScreenText();
    s.Signal(SIGTERM);
    const auto status = s.WaitForExit();
    // An empty status means the server did not end within the wait, held up by the open request;
    // it is asserted before the value is read.
    ASSERT_TRUE(status) << s.ScreenText();
    EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace kald::e2e
