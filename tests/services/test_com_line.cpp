#include "services/com_fixture.h"

namespace kald::com_test {
namespace {

TEST_F(ComLineTest, AProfileSetsTheLineInPlaceOfTheOptionText) {
    LineProfile profile;
    profile.speed = 19200;
    profile.dataBits = 7;
    profile.parity = 'E';
    profile.stopBits = 2;
    profile.flow = FlowControl::RtsCts;
    profile.dsr = false;
    profile.leader = 7;
    com.SetLineProfile(profile);
    EXPECT_EQ(com.LeaderLength(100), 7u);
    Open(kReceiveText, ChannelMode::Input);
    ASSERT_TRUE(line.settings);
    EXPECT_EQ(line.settings->speed, 19200);
    EXPECT_EQ(line.settings->dataBits, 7);
    EXPECT_EQ(line.settings->parity, 'E');
    EXPECT_EQ(line.settings->stopBits, 2);
    EXPECT_TRUE(line.settings->parityCheck) << "the UART's parity marks count";
    EXPECT_EQ(line.settings->flow, FlowControl::RtsCts);
    // The UART takes the parity bit off; the program's tape code has it in bit 7 again.
    Feed("C%");
    EXPECT_EQ(Read(2), "\xC3\xA5");
    com.ClosePort();

    // Out goes 7-bit code, for the UART to add its parity; DSR is not asked for.
    line.dsr = false;
    Open(kSendText, ChannelMode::Output);
    const int looks = line.dsrLooks;
    com.ComWrite(1, "\xC3\xA5\x0A");
    com.ComClose();
    EXPECT_EQ(line.written, "C%\x0A");
    EXPECT_EQ(line.dsrLooks, looks);

    // A speed the option texts never allow is the profile's to give; without it the
    // configured one stands.
    profile.speed.reset();
    com.SetLineProfile(profile);
    Open("COM1:4800,N,8,1,BIN,RS", ChannelMode::Output);
    EXPECT_EQ(line.settings->speed, 4800);
    com.ClosePort();
}

TEST_F(ComLineTest, TheCloseWaitsInTheOneWaitUntilTheOutputHasLeft) {
    OpenFor(FlowControl::None);
    com.ComWrite(1, std::string(300, 'A'));
    // The device's queue empties at the line's pace: 300 characters at 1200 bit/s are 2.5 s.
    const auto start = clock.Now();
    line.queued = 300;
    line.eachQueueLook = [&] {
        const auto sent = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start).count() * 120 / 1000;
        line.queued = static_cast<std::size_t>(std::max<long>(0, 300 - sent));
    };
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(line.written, std::string(300, 'A'));
    EXPECT_GE(clock.Now() - start, std::chrono::milliseconds(2500));
    EXPECT_LE(clock.Now() - start, std::chrono::milliseconds(2900));
    EXPECT_LE(line.queueLooks, 40) << "it sleeps about as long as the queue takes, not in a spin";
    EXPECT_FALSE(line.open);
}

TEST_F(ComLineTest, OutputThatDoesNotLeaveIsNeverThrownAwaySilently) {
    // Without flow control nothing may hold the line: a device that takes no output is an error.
    OpenFor(FlowControl::None);
    com.ComWrite(1, "TAIL");
    line.queued = 40;
    const auto start = clock.Now();
    EXPECT_EQ(Close(), 24);
    EXPECT_GE(clock.Now() - start, Com::kOutputStall);
    EXPECT_NE(reasons.Last().find("40 characters of the tape had not left it"), std::string::npos) << reasons.Last();
    com.ClosePort();

    // A device that takes nothing at all while the program hands the tape over: the same.
    // What the close threw away is what never left.
    line.queued = 30;
    OpenFor(FlowControl::None);
    line.cts = false;
    const auto handing = clock.Now();
    com.ComWrite(1, "HEAD");
    EXPECT_EQ(Close(), 24);
    EXPECT_GE(clock.Now() - handing, Com::kOutputStall);
    EXPECT_LT(clock.Now() - handing, Com::kOutputStall + std::chrono::milliseconds(100));
    EXPECT_NE(reasons.Last().find("34 characters of the tape had not left it"), std::string::npos) << reasons.Last();
    com.ClosePort();
    EXPECT_EQ(com.Unsent(), 34u);
    line.cts = true;

    // The device going away with output in it is the error it is.
    line.queued = 0;
    OpenFor(FlowControl::None);
    com.ComWrite(1, "TAIL");
    line.queued = 10;
    line.eachQueueLook = [&] {
        line.queued = std::nullopt;
        line.Signal(Gone);
    };
    EXPECT_EQ(Close(), 57);
    com.ClosePort();
}

TEST_F(ComLineTest, APausedLineHasNoTimeOutAndItsWaitHearsStop) {
    for (FlowControl flow : {FlowControl::XonXoff, FlowControl::RtsCts}) {
        SCOPED_TRACE(static_cast<int>(flow));
        line.queued = 0;
        line.eachQueueLook = {};
        OpenFor(flow);
        EXPECT_EQ(line.settings->flow, flow);
        com.ComWrite(1, "AB");
        // The NC stops the line for ten minutes; then the operator presses STOP.
        line.queued = 3;
        const auto start = clock.Now();
        int looksAtStop = 0;
        line.eachQueueLook = [&] {
            if (clock.Now() - start >= std::chrono::minutes(10) && looksAtStop == 0) {
                looksAtStop = line.queueLooks;
                machine.RequestBreak();
            }
        };
        EXPECT_EQ(Close(), -1);
        EXPECT_EQ(line.queueLooks, looksAtStop) << "the break ends the wait at once";
        EXPECT_LT(clock.Now() - start, std::chrono::minutes(10) + std::chrono::seconds(1));
        com.ClosePort();
    }
}

TEST_F(ComLineTest, CtsOffHoldsTheSendWithoutTimeOutUntilItComesBack) {
    OpenFor(FlowControl::RtsCts, 9600);
    line.cts = false;
    const auto start = clock.Now();
    line.eachWrite = [&] {
        if (clock.Now() - start >= std::chrono::minutes(3)) line.cts = true;
    };
    // More than the transmit buffer holds, so that the send waits for the device.
    const std::string program(2000, 'X');
    com.ComWrite(1, program);
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(line.written, program);
    EXPECT_GE(clock.Now() - start, std::chrono::minutes(3));

    // And STOP while CTS is off is the break.
    line.eachWrite = {};
    Open(kSendText, ChannelMode::Output);
    line.cts = false;
    int tries = 0;
    line.eachWrite = [&] {
        if (++tries == 50) machine.RequestBreak();
    };
    EXPECT_THROW(com.ComWrite(1, program), BreakRequest);
    EXPECT_EQ(tries, 50);
}

TEST_F(ComLineTest, AControlThatClosesTheLineOnceItHasEverythingEndsTheSendWithoutError) {
    // A pseudo-terminal passes on what it takes: once the last byte was written, the far end
    // had it, and its close is no fault. A device that was seen holding output lost it.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held output" : "passed everything on");
        const std::string program = "%\nG01X1\n%\x14";
        line.timed = false;
        line.queued = 0;
        line.written.clear();
        OpenFor(FlowControl::XonXoff, 9600);
        com.ComWrite(1, program);
        line.eachWrite = [&] {
            if (held) line.queued = 5;
        };
        line.eachQueueLook = [&] {
            if (line.written.size() < program.size()) return;
            line.queued = std::nullopt;
            line.Signal(Gone);
        };
        EXPECT_EQ(Close(), held ? 57 : 0) << reasons.Last();
        EXPECT_EQ(line.written, program);
        com.ClosePort();
        line.eachWrite = {};
        line.eachQueueLook = {};
    }
}

TEST_F(ComLineTest, ADeviceThatIsFullWhileItsLineStillCarriesIsNoStall) {
    // A device server's connection takes the tape far ahead of its line: it is full for
    // longer than the stall's time while its line carries 120 characters a second.
    line.timed = false;
    OpenFor(FlowControl::None);
    const auto start = clock.Now();
    std::size_t taken = 0;
    line.writeResults = {};
    line.eachWrite = [&] {
        // After a first 1000 it takes more only once its line has carried 300 (a pipe's page):
        // each time it is full for 2.5 s.
        const auto carried = static_cast<std::size_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start).count() * 120 / 1000);
        line.writeResults.push_back(taken < 1000 + carried / 300 * 300 ? 1 : 0);
        if (line.writeResults.back() > 0) ++taken;
        line.queued = taken - std::min(taken, carried);
    };
    line.eachQueueLook = [&] {
        const auto carried = static_cast<std::size_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start).count() * 120 / 1000);
        line.queued = taken - std::min(taken, carried);
    };
    const std::string program(1400, 'Y');
    com.ComWrite(1, program);
    EXPECT_EQ(Close(), 0) << reasons.Last();
    EXPECT_EQ(line.written, program);
    EXPECT_GE(clock.Now() - start, std::chrono::seconds(11)) << "done once its line has carried it";
}

TEST_F(ComLineTest, TheNcsHoldIsToldWhileItLastsAndOnlyWithFlowControl) {
    std::vector<bool> told;
    com.SetWhenHeld([&](bool held) { told.push_back(held); });
    for (FlowControl flow : {FlowControl::XonXoff, FlowControl::RtsCts, FlowControl::None}) {
        SCOPED_TRACE(static_cast<int>(flow));
        told.clear();
        line.queued = 0;
        OpenFor(flow, 9600);
        // The device takes nothing for 3 s; then all of it.
        line.cts = false;
        const auto start = clock.Now();
        line.eachWrite = [&] {
            if (clock.Now() - start >= std::chrono::seconds(3)) line.cts = true;
        };
        const int error = [&] {
            try {
                com.ComWrite(1, std::string(2000, 'Z'));
            } catch (const RuntimeError& e) {
                return e.number;
            }
            return Close();
        }();
        if (flow == FlowControl::None) {
            EXPECT_EQ(error, 24);
            EXPECT_TRUE(told.empty());
        } else {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(told, (std::vector<bool>{true, false}));
        }
        com.ClosePort();
        line.eachWrite = {};
        line.cts = true;
    }
}

}  // namespace
}  // namespace kald::com_test
