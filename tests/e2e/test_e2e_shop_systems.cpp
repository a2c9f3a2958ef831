// Where a shop's other systems meet kald serve, each against the real counterpart the test
// starts itself on the loopback address: Prometheus scraping the view's /metrics.

#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "ser2net.h"
#include "serve_fixture.h"

namespace kald::e2e {
namespace {

using namespace std::chrono_literals;

// Where a program is on the PATH; empty: not installed.
std::string Which(const std::string& program) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (const fs::path p = fs::path(dir) / program; access(p.c_str(), X_OK) == 0) return p.string();
    return {};
}

class ShopSystems : public Serve {
protected:
    // The server on one line whose NC punches O1001, once it has filed it.
    httplib::Client& ServeAPunch() {
        Config({{"lathe", LineOf(Nc(1001))}});
        auto& s = StartServer({"--http", "127.0.0.1:0"});
        EXPECT_TRUE(Stored("lathe/O1001.NC", StoredFromTape(Program(1001)))) << s.ScreenText();
        std::smatch m;
        const std::string screen = s.ScreenText();
        EXPECT_TRUE(std::regex_search(screen, m, std::regex(R"(web view: http://127\.0\.0\.1:(\d+)/)"))) << screen;
        viewPort_ = std::stoi(m[1].str());
        view_ = std::make_unique<httplib::Client>("127.0.0.1", viewPort_);
        return *view_;
    }
    std::unique_ptr<httplib::Client> view_;
    int viewPort_ = 0;
};

TEST_F(ShopSystems, PrometheusScrapesTheViewAndFindsTheBytesOfAPunch) {
    if (Which("prometheus").empty() || Which("promtool").empty()) GTEST_SKIP() << "prometheus is not installed";
    httplib::Client& view = ServeAPunch();
    const std::int64_t bytes = static_cast<std::int64_t>(StoredFromTape(Program(1001)).size()) - 1;  // its 1Ah is no part of it
    const std::string received = "kald_received_bytes_total{machine=\"lathe\",server=";
    std::string text;
    ASSERT_TRUE(server_->WaitUntil([&] {
        const auto res = view.Get("/metrics");
        text = res && res->status == 200 ? res->body : "";
        return text.find(received) != std::string::npos &&
               text.find("} " + std::to_string(bytes) + "\n", text.find(received)) != std::string::npos;
    })) << text;
    Write(Path("metrics.txt"), text);
    EXPECT_EQ(std::system(("promtool check metrics < " + Path("metrics.txt").string()).c_str()), 0) << text;
    // As every GET: no token, but only for a name the view is reached by.
    const auto rebound = view.Get("/metrics", {{"Host", "attacker.example"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 421);

    const int port = FreeLoopbackPort();
    fs::create_directories(Path("prometheus"));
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
            const auto res = api.Get("/api/v1/query", httplib::Params{{"query", "kald_received_bytes_total{machine=\"lathe\"}"}},
                                     httplib::Headers{});
            if (!res || res->status != 200) return false;
            answer = nlohmann::json::parse(res->body, nullptr, false);
            return answer.is_object() && answer["data"]["result"].size() == 1;
        },
        60s))
        << answer.dump() << prometheus.ScreenText();
    EXPECT_EQ(answer["data"]["result"][0]["value"][1], std::to_string(bytes)) << answer.dump();
}

}  // namespace
}  // namespace kald::e2e
