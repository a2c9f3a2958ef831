#include "commands/progress_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "commands/report.h"
#include "pc98/pc98.h"
#include "support/manual_clock.h"

namespace kald::commands {
namespace {

using namespace std::chrono_literals;

TEST(ProgressText, TellsDoneTotalPercentRateAndTimeLeftWithinTheWidth) {
    Progress p{"O1001.NC", 3000, 12000, 2s};
    EXPECT_EQ(ProgressText(p, false), "O1001.NC  3000 B of 11.7 KiB  25%  1500 B/s  0:06 left");
    EXPECT_EQ(ProgressText(p, true), "O1001.NC  [###.........] 3000 B of 11.7 KiB  25%  1500 B/s  0:06 left");
    // A reception knows no total: no percent, no time left.
    EXPECT_EQ(ProgressText({"IN.NC", 960, std::nullopt, 1s}, true), "IN.NC  960 B  960 B/s");
    // A long name gives way, from its start.
    p.name = std::string(100, 'x') + "/O1001.NC";
    const std::string line = ProgressText(p, true);
    EXPECT_LE(line.size(), 79u);
    EXPECT_EQ(line.rfind("...", 0), 0u) << line;
    EXPECT_NE(line.find("xx/O1001.NC  [###"), std::string::npos) << line;
}

// The progress line of a transfer from a script into a pipe, on its beat in the machine's wait.
class ProgressBeat : public ::testing::Test {
protected:
    ProgressBeat() {
        // Blocking, as stderr is: only the test's reading end waits for nothing.
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        line = std::make_unique<ProgressLine>(clock, fds[1], false);
        line->Name("IN.NC");
        watch.Listen(*line);
        machine.SetBeat({[this] { return line->Due(); }, [this](Clock::TimePoint) { line->Beat(watch.Current()); }});
    }
    ~ProgressBeat() override {
        machine.SetBeat({});
        watch.Forget(*line);
        close(fds[0]);
        close(fds[1]);
    }
    std::string Drain() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    static std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

    int fds[2] = {-1, -1};
    testing::ManualClock clock;
    pc98::Pc98 machine{clock};
    TransferWatch watch;
    std::unique_ptr<ProgressLine> line;
};

TEST_F(ProgressBeat, OffATerminalALineComesEveryFiveSecondsWhileTheTransferWaits) {
    watch.Start({});
    // A wait the line does not end, as on a silent line: the beat wakes it, and only the beat.
    const auto start = clock.Now();
    pc98::WaitFor silence;
    silence.until = start + 12s;
    EXPECT_EQ(machine.Wait(silence), pc98::WaitEnd::Deadline);
    EXPECT_EQ(Drain(), "IN.NC  0 B  0 B/s\nIN.NC  0 B  0 B/s\nIN.NC  0 B  0 B/s\n");
    EXPECT_EQ(line->Due(), start + 15s);
    // Once the transfer has ended nothing is due.
    watch.End(TransferResult::GivenUp);
    EXPECT_EQ(line->Due(), std::nullopt);
}

TEST_F(ProgressBeat, AFullPipeDropsWholeLinesAndHoldsNothingUp) {
    watch.Start({});
    Drain();
    const std::string fill(4096, 'x');
    std::size_t filled = 0;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = write(fds[1], fill.data(), fill.size())) > 0;) filled += static_cast<std::size_t>(n);
    fcntl(fds[1], F_SETFL, 0);
    clock.Advance(5s);
    line->Beat(watch.Current());  // returns: the pipe takes nothing
    EXPECT_EQ(Drain().size(), filled);
    // With room again the next line comes whole, no part of the one dropped before it.
    clock.Advance(5s);
    line->Beat(watch.Current());
    EXPECT_EQ(Drain(), "IN.NC  0 B  0 B/s\n");
}

TEST(Report, JsonStringsEscapeQuotesControlsAndBytesThatAreNotUtf8) {
    EXPECT_EQ(JsonString("a\"b\\c\n\x01"), R"("a\"b\\c\u000a\u0001")");
    EXPECT_EQ(JsonString("\b\t\f\r\x7F\\n"), R"("\u0008\u0009\u000c\u000d\u007f\\n")");
    EXPECT_EQ(JsonString("加工.NC"), "\"加工.NC\"");
    EXPECT_EQ(JsonString("\x89\x41"),
              "\"\xEF\xBF\xBD"
              "A\"");
}

}  // namespace
}  // namespace kald::commands
