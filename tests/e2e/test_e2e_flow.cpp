// A machine tool whose control stops the line: KALD with a profile asking for XON/XOFF sends
// to kald-ncsim playing a control with a small buffer that it works slower than the line
// brings it, and that pauses as a drip feed does. STOP and SIGTERM during such a pause.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "fixture.h"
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

    // The send ends in the menu, with no error.
    ASSERT_TRUE(AtMenu()) << s.ScreenText();
    s.SendKeys("4");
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

}  // namespace
}  // namespace kald::e2e
