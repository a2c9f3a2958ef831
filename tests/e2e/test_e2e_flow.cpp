// A machine tool whose control stops the line: KALD with a profile asking for XON/XOFF sends
// to kald-ncsim playing a control with a small buffer that it works slower than the line
// brings it, and that pauses as a drip feed does. STOP and SIGTERM during such a pause.

#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "fixture.h"
#include "ser2net.h"
#include "support/programs.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;
using testing::Program;

class FlowE2e : public KaldFixture {
protected:
    FlowE2e() {
        WriteConfig("9600\r\n");
        fs::create_directory(File("nc"));
    }

    // kald-ncsim as a control with a buffer; returns its line.
    std::string StartControl(std::vector<std::string> more) {
        SessionOptions o;
        o.program = NCSIM_BINARY;
        o.args = {"--pty", "--xon-xoff", "--buffer", "256", "--store", File("nc").string(),
                  "--once"};
        o.args.insert(o.args.end(), more.begin(), more.end());
        control_ = std::make_unique<KaldSession>(o);
        const std::regex first(R"(^kald-ncsim: line (\S+) at \d+ bit/s *$)");
        std::smatch m;
        std::string row;
        if (!control_->WaitUntil([&] { return std::regex_match(row = control_->RowUtf8(1), m, first); })) return {};
        return m[1].str();
    }

    // KALD on the profile's line, the program chosen and sent: the first file of the dialog.
    KaldSession& Send(const std::string& line, const std::string& program, int speed = 9600) {
        Write(File("A.NC"), program);
        Write(File("kald.toml"), "[machine.lathe]\nport = \"" + line + "\"\nspeed = " + std::to_string(speed) +
                                     "\nflow = \"xon-xoff\"\n");
        auto& s = Start({"--machine", "lathe"});
        EXPECT_TRUE(AtMenu()) << s.ScreenText();
        s.SendKeys("2");
        EXPECT_TRUE(s.WaitUntil([&] { return s.Cell(22, 70).chars == U"┛"; })) << s.ScreenText();
        s.SendKeys("\r");
        return s;
    }

    std::unique_ptr<KaldSession> control_;
};

TEST_F(FlowE2e, AProgramLargerThanTheControlsBufferGoesByteForByteWithEveryDc3Honoured) {
    // 100 KB into 256 characters worked at 1500 a second, a line that carries 1920: the
    // control stops the line again and again, and once for 5 s in the middle. What counts
    // after a DC3 is what KALD ran ahead of the line: not what the line's speed carried while
    // a busy machine's kernel had yet to act on it.
    const std::string line =
        StartControl({"--speed", "19200", "--consume", "1500", "--pause-after", "50000", "--pause-ms", "5000"});
    ASSERT_FALSE(line.empty()) << control_->ScreenText();
    const std::string program = Program(100 * 1024);
    auto& s = Send(line, program, 19200);

    ASSERT_EQ(control_->WaitForExit(105s), 0) << control_->ScreenText();
    // The report's line as it was printed, across the rows it wrapped over.
    std::string said = control_->ScreenText();
    std::erase(said, '\n');
    const std::regex report(R"(stored \S+RECV0001\.NC: .* DC3 sent (\d+) times, at most (\d+) characters? after one \(median (\d+)\))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, report)) << said;
    // The pause stops it once; the rate, as often as the send keeps up with the line.
    EXPECT_GT(std::stoi(m[1].str()), 1);
    EXPECT_LE(std::stoi(m[2].str()), 10) << "the budget after a DC3";
    std::cout << "[ flow     ] DC3s " << m[1] << ", characters after one: most " << m[2] << ", median " << m[3]
              << "\n";
    const std::string stored = StoredFromTape(program);
    EXPECT_TRUE(ReadFile(File("nc") / "RECV0001.NC") == stored.substr(0, stored.size() - 1));

    // The send ends in the menu, with no error. On a busy machine the menu may still be
    // drawing when the key comes, which drops it as typed ahead: it is pressed again.
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    ASSERT_TRUE(Press("4", [&] { return s.WaitForExit(10ms).has_value(); })) << s.ScreenText();
    EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
}

TEST_F(FlowE2e, StopDuringAPauseIsTheBreakAtOnceAndSigtermTheOrderlyEnd) {
    // The control pauses far longer than a busy machine could take to act on STOP or SIGTERM:
    // an end before the pause is over is one that did not wait for the line to move again.
    constexpr auto kPause = 120s;
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "STOP" : "SIGTERM");
        for (const auto& f : fs::directory_iterator(File("nc"))) fs::remove(f.path());
        // The control pauses after 2,000 characters.
        const std::string line =
            StartControl({"--speed", "38400", "--pause-after", "2000", "--pause-ms", std::to_string(kPause / 1ms)});
        ASSERT_FALSE(line.empty()) << control_->ScreenText();
        auto& s = Send(line, Program(20 * 1024), 38400);
        ASSERT_TRUE(control_->WaitForText("receiving a program")) << control_->ScreenText();
        // Long enough for the buffer to fill and the line to be stopped.
        std::this_thread::sleep_for(1s);
        ASSERT_FALSE(s.WaitForExit(10ms));
        const auto asked = std::chrono::steady_clock::now();
        if (stop) {
            s.SendKeys(kF12);
            ASSERT_TRUE(s.WaitForText("*Break*")) << s.ScreenText();
            EXPECT_EQ(PressKeysUntilExit(s), 1);
        } else {
            s.Signal(SIGTERM);
            EXPECT_EQ(s.WaitForExit(), 128 + SIGTERM) << s.ScreenText();
            ExpectSettingsAsBefore(s.SlaveTermiosBefore(), s.SlaveTermiosAfter());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - asked, kPause / 2);
        // Nothing is stored of a program broken off.
        EXPECT_TRUE(control_->WaitForText("reception broken off")) << control_->ScreenText();
        EXPECT_TRUE(fs::is_empty(File("nc")));
        control_->Signal(SIGTERM);
        control_->WaitForExit();
    }
}

TEST_F(FlowE2e, TheNcsHoldIsShownAsAPauseByTheNcWhileItLasts) {
    // The control takes 3,000 characters of a queued send and then holds the line with its
    // DC3 for 8 s: meanwhile the station's line is paused by the NC, with no rate to show.
    // Over the local line, and through a device server over RFC 2217.
    Write(File("O0055.NC"), Program(12 * 1024));
    fs::create_directories(File("run"));
    fs::permissions(File("run"), fs::perms::owner_all);
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "RFC 2217" : "local line");
        if (network && !Ser2net::Binary()) GTEST_SKIP() << "ser2net is not installed (Debian: apt-get install ser2net)";
        for (const auto& f : fs::directory_iterator(File("nc"))) fs::remove(f.path());
        const std::string line =
            StartControl({"--speed", "19200", "--pause-after", "3000", "--pause-ms", "8000"});
        ASSERT_FALSE(line.empty()) << control_->ScreenText();
        std::unique_ptr<Ser2net> server;
        if (network) server = std::make_unique<Ser2net>(File("."), line);
        Write(File("kald.toml"), "[machine.lathe]\nport = \"" + (network ? server->Rfc2217Url() : line) +
                                     "\"\nspeed = 19200\nflow = \"xon-xoff\"\n");
        SessionOptions o;
        o.env["XDG_RUNTIME_DIR"] = File("run").string();
        o.env["NOTIFY_SOCKET"] = std::nullopt;
        o.rows = 60;
        o.cols = 200;
        auto& s = Start({"serve", "--no-journal", "--http", "127.0.0.1:0"}, o);
        ASSERT_TRUE(s.WaitForText("kald serve: ready: 1 line")) << s.ScreenText();
        std::smatch m;
        const std::string screen = s.ScreenText();
        ASSERT_TRUE(std::regex_search(screen, m, std::regex(R"(web view: http://127\.0\.0\.1:(\d+)/)"))) << screen;
        httplib::Client view("127.0.0.1", std::stoi(m[1].str()));
        nlohmann::json lathe;
        const auto shows = [&](const std::function<bool(const nlohmann::json&)>& wanted) {
            return s.WaitUntil([&] {
                const auto res = view.Get("/api/lines");
                if (!res || res->status != 200) return false;
                for (const auto& l : nlohmann::json::parse(res->body, nullptr, false))
                    if (l.value("name", "") == "lathe") lathe = l;
                return wanted(lathe);
            }, 30s);
        };
        SessionOptions q = o;
        q.program = KALD_BINARY;
        q.args = {"queue", "lathe", File("O0055.NC").string()};
        KaldSession queue(q);
        ASSERT_EQ(queue.WaitForExit(), 0) << queue.ScreenText();

        EXPECT_TRUE(shows([](const nlohmann::json& l) { return l.value("state", "") == "sending"; })) << lathe.dump();
        EXPECT_TRUE(shows([](const nlohmann::json& l) {
            return l.value("state", "") == "paused" && l["pausedBy"] == "dc3";
        })) << lathe.dump();
        EXPECT_TRUE(shows([](const nlohmann::json& l) {
            return l.value("state", "") == "sending" && l["pausedBy"].is_null();
        })) << lathe.dump();
        EXPECT_TRUE(s.WaitUntil([&] { return s.ScreenText().find("lathe: send done") != std::string::npos; }, 60s))
            << s.ScreenText();
        s.Signal(SIGTERM);
        EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
        control_->Signal(SIGTERM);
        control_->WaitForExit();
    }
}

}  // namespace
}  // namespace kald::e2e
