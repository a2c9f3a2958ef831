// The server's feed of events and the figures counted from it: a line's downs and ups told
// once each, its counters and times as a scrape reads them, and the text as Prometheus's own
// checker takes it.

#include "serve/metrics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "serve/served_lines.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace kald::serve {
namespace {

using namespace std::chrono_literals;

// Joins the served lines, the event feed and the metrics so that data runs one way: a status
// change made on the lines reaches the feed through its listener, and the feed's events reach the
// metrics and the list heard. Happenings skip the lines and enter at the feed. Time moves only
// through the manual clock, so held and down seconds come out exact. The tests compare the scrape
// text with figures worked out by hand, check which downs and ups are told, and give the text to
// promtool where it is installed.
struct Wired {
    testing::ManualClock clock;
    ServedLines lines;
    EventFeed feed;
    // clock is declared above because members are built in that order and it is passed in here.
    // The lambda's 4 is read back from the scrape as kald_journal_spooled_rows.
    Metrics metrics{clock, "hall-1", "9.8.7", [] { return std::int64_t{4}; }};
    std::vector<std::pair<ServerEvent::Kind, std::string>> heard;

    Wired() {
        // Both listeners capture this, so a Wired has to stay where it was built.
        lines.Listen([this](const Line& l) { feed.Changed(l); });
        feed.Listen([this](const ServerEvent& e) {
            metrics.Heard(e);
            // State events still reach the metrics above; they are kept out of heard so that it
            // does not gain a row for each status change.
            if (e.kind != ServerEvent::Kind::State) heard.emplace_back(e.kind, e.line.name);
        });
    }
    void Set(const std::string& name, LineStatus s, std::optional<Holder> by = std::nullopt) {
        LineState state;
        state.state = s;
        state.pausedBy = by;
        state.since = std::to_string(clock.Now().time_since_epoch().count());
        lines.SetState(name, state);
    }
    void Happen(const std::string& name, Happening::What what, std::int64_t bytes, std::int64_t faults = 0) {
        Happening h;
        h.what = what;
        h.bytes = bytes;
        h.faults = faults;
        // The name must have been added to lines first, as Find's result is dereferenced at once.
        feed.Happened(*lines.Find(name), h);
    }
};

// The newline pins the end of the value: a line ending in "} 1" is not found in one ending in "}
// 12".
bool Has(const std::string& text, const std::string& line) { return text.find(line + "\n") != std::string::npos; }

TEST(Metrics, ALinesDayIsCountedAsAScrapeReadsIt) {
    Wired w;
    w.lines.Add("lathe-07");
    w.Set("lathe-07", LineStatus::Idle);
    // Received bytes include those of the failed reception below: 812 + 30 = 842. Only this one
    // counts as done and as a program filed.
    w.Happen("lathe-07", Happening::What::Received, 812);
    w.Happen("lathe-07", Happening::What::Parity, 0, 2);
    w.Happen("lathe-07", Happening::What::Failed, 30);
    w.Set("lathe-07", LineStatus::Sending);
    // The NC's hold runs from here to the next Sending, 5 s later. The operator's 7 s that follow
    // are left out, hence 5.000.
    w.Set("lathe-07", LineStatus::Paused, Holder::Dc3);
    w.clock.Advance(5s);
    w.Set("lathe-07", LineStatus::Sending);
    w.Set("lathe-07", LineStatus::Paused, Holder::Operator);  // the operator's hold is not the NC's
    w.clock.Advance(7s);
    w.Happen("lathe-07", Happening::What::Sent, 400);
    // A cancelled send is reported here and not as a happening; it adds one to the cancelled sends
    // and nothing to the sent bytes.
    w.feed.SendEnded(*w.lines.Find("lathe-07"), SendResult::Cancelled, "cancelled");
    // The not-found answer goes out on the line as well: its 40 bytes and the 400 above make 440,
    // and it is the second send counted as done.
    w.Happen("lathe-07", Happening::What::NotFound, 40);
    w.lines.SetDown("lathe-07", "now", "the port is gone");
    w.lines.CountRestart("lathe-07");
    w.clock.Advance(3s);

    const std::string text = w.metrics.Text();
    const std::string l = R"(machine="lathe-07",server="hall-1")";
    // A braced list is deduced only if its entries share one type, so the two that are not joined
    // with l are wrapped in std::string.
    for (const std::string& line : {
             "kald_line_state{" + l + R"(,state="down"} 1)",
             "kald_line_state{" + l + R"(,state="idle"} 0)",
             "kald_received_bytes_total{" + l + "} 842",
             "kald_sent_bytes_total{" + l + "} 440",
             "kald_transfers_total{" + l + R"(,direction="receive",result="done"} 1)",
             "kald_transfers_total{" + l + R"(,direction="receive",result="error"} 1)",
             "kald_transfers_total{" + l + R"(,direction="send",result="cancelled"} 1)",
             "kald_transfers_total{" + l + R"(,direction="send",result="done"} 2)",
             "kald_programs_filed_total{" + l + "} 1",
             "kald_failed_files_total{" + l + "} 1",
             "kald_requests_answered_total{" + l + "} 0",
             "kald_not_found_answers_total{" + l + "} 1",
             "kald_held_by_nc_seconds_total{" + l + "} 5.000",
             "kald_down_seconds_total{" + l + "} 3.000",  // still down: counted up to the scrape
             "kald_restarts_total{" + l + "} 1",
             "kald_parity_faults_total{" + l + "} 2",
             std::string(R"(kald_journal_spooled_rows{server="hall-1"} 4)"),
             std::string(R"(kald_build_info{server="hall-1",version="9.8.7"} 1)"),
         })
        EXPECT_TRUE(Has(text, line)) << line << "\n" << text;

    w.lines.Remove("lathe-07");
    EXPECT_EQ(w.metrics.Text().find("lathe-07"), std::string::npos) << "a line no longer served is no longer shown";
}

TEST(Metrics, DownAndUpAreToldOnceEachAndOpeningIsNeither) {
    Wired w;
    w.lines.Add("m1");
    w.lines.SetDown("m1", "t1", "no port");  // never up: still a line gone down
    w.lines.SetDown("m1", "t2", "no port still");
    // Opening is an attempt and no recovery, so the failure after it is still part of the first
    // down and tells nothing new.
    w.Set("m1", LineStatus::Opening);
    w.lines.SetDown("m1", "t3", "opened and failed");
    w.Set("m1", LineStatus::Opening);
    // The first state past Opening gives the one Up; Receiving after it adds none.
    w.Set("m1", LineStatus::Idle);
    w.Set("m1", LineStatus::Receiving);
    w.lines.SetDown("m1", "t4", "the cable");
    using K = ServerEvent::Kind;
    // Eight changes give three events: t1 the first Down, Idle the Up, t4 the second Down.
    EXPECT_EQ(w.heard, (std::vector<std::pair<K, std::string>>{{K::Down, "m1"}, {K::Up, "m1"}, {K::Down, "m1"}}));
}

TEST(Metrics, TheTextPassesPrometheusChecker) {
    // The shell only looks promtool up here; where it is not found the test is skipped and does
    // not fail.
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool is not installed";
    Wired w;
    w.lines.Add("lathe-07");
    w.lines.Add(R"(odd "name"\ here)");  // a label's value quoted as the format asks
    w.Happen("lathe-07", Happening::What::Received, 812);
    w.Set("lathe-07", LineStatus::Paused, Holder::Cts);
    testing::TempDir dir;
    const std::string file = dir / "metrics.txt";
    // The temporary stream ends with this statement, which flushes and closes the file before
    // promtool reads it.
    std::ofstream(file) << w.metrics.Text();
    // popen reads standard output only, so 2>&1 brings the checker's complaints into said as well.
    const std::string command = "promtool check metrics < " + file + " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out)) said += buffer;
    EXPECT_EQ(pclose(out), 0) << said;
    EXPECT_EQ(said, "") << "no lint either";
}

}  // namespace
}  // namespace kald::serve
