/*
 * Opens, reads, writes and closes the COM1 port against a fake serial device and a clock that
 * moves with the port's waits or by hand, so time limits can be checked to within one sampling
 * interval. Bytes and fault bits enter at the device's end, wait in the port's buffer and come out
 * of the reads, the faults as numbered runtime errors. The channel table, the step counter and the
 * reasons are shared with the port, and the tests read them for side effects. An open port has to
 * be closed before the next open, which otherwise fails with 55.
 */
#include "services/com_fixture.h"

namespace kald::com_test {
namespace {

TEST_F(ComTest, OpenSetsUpTheLineAndCloseGivesItBack) {
    const struct {
        const char* text;
        int speed, dataBits;
        char parity;
        int stopBits;
        bool parityCheck;
    } cases[] = {
        {kSendText, 9600, 8, 'N', 1, false},
        {kReceiveText, 9600, 8, 'N', 1, false},
        {"COM1:1200,E,7,2,PE", 1200, 7, 'E', 2, true},
        {"COM1:75,O,5", 75, 5, 'O', 2, false},  // 1.5 stop bits are set as 2
    };
    com.SetDevicePath("/dev/ttyUSB3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The counter runs on across the rows, so each row compares with its own start: a
        // successful open is exactly one step.
        int stepsBefore = boundary.steps;
        com.ComOpen(2, c.text, ChannelMode::Output);
        EXPECT_EQ(boundary.steps, stepsBefore + 1);
        EXPECT_EQ(line.opened.back(), "/dev/ttyUSB3");
        ASSERT_TRUE(line.settings.has_value());
        EXPECT_EQ(line.settings->speed, c.speed);
        EXPECT_EQ(line.settings->dataBits, c.dataBits);
        EXPECT_EQ(line.settings->parity, c.parity);
        EXPECT_EQ(line.settings->stopBits, c.stopBits);
        // Parity marks count only when the text has "PE": the row with odd parity and no "PE"
        // expects false.
        EXPECT_EQ(line.settings->parityCheck, c.parityCheck);
        EXPECT_TRUE(com.PortOpen());
        EXPECT_EQ(channels.Owner(2), ChannelOwner::Port);
        EXPECT_EQ(channels.Mode(2), ChannelMode::Output);
        EXPECT_TRUE(line.Receiving());

        com.ClosePort();
        EXPECT_FALSE(line.open);
        EXPECT_FALSE(com.PortOpen());
        EXPECT_FALSE(channels.IsOpen(2));
        com.ClosePort();  // closing again does nothing
    }
}

// The error tells whose fault it was: 64 for option text or settings that cannot be used, 68 for a
// device that does not open or fails during set-up, 52 for a channel number outside the table.
TEST_F(ComTest, OpenRefusals) {
    using pc98::OpenFailure;
    const struct {
        const char* name;
        const char* text;
        int channel;
        std::function<void(FakeSerialHost&)> arrange;
        int error;
    } cases[] = {
        {"even parity with 8 data bits", "COM1:9600,E,8,1,BIN,RS", 1, {}, 64},
        {"speed not on the list", "COM1:19200,N,8,1,BIN,RS", 1, {}, 64},
        {"unknown option", "COM1:9600,N,8,1,BIN,XX", 1, {}, 64},
        {"device refuses the settings", kSendText, 1, [](FakeSerialHost& l) { l.configureResult = false; }, 64},
        {"device fails while set up", kSendText, 1, [](FakeSerialHost& l) { l.configureThrows = true; }, 68},
        {"device missing", kSendText, 1, [](FakeSerialHost& l) { l.openError = {{OpenFailure::Missing, "gone"}}; }, 68},
        {"device held elsewhere", kSendText, 1, [](FakeSerialHost& l) { l.openError = {{OpenFailure::Busy, "busy"}}; },
         68},
        {"not permitted", kSendText, 1, [](FakeSerialHost& l) { l.openError = {{OpenFailure::NotPermitted, "no"}}; },
         68},
        {"not a serial device", kSendText, 1, [](FakeSerialHost& l) { l.openError = {{OpenFailure::NotSerial, "x"}}; },
         68},
        {"channel 0", kSendText, 0, {}, 52},
        {"channel past the table", kSendText, ChannelTable::kMaxChannel + 1, {}, 52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one fake device, so what an earlier row arranged is undone first;
        // otherwise a missing device would still be missing in the channel rows.
        line.openError.reset();
        line.configureResult = true;
        line.configureThrows = false;
        // Rows that need no special device leave this empty, and calling an empty std::function
        // throws std::bad_function_call.
        if (c.arrange) c.arrange(line);
        int stepsBefore = boundary.steps;
        EXPECT_EQ(ErrorOf([&] { com.ComOpen(c.channel, c.text, ChannelMode::Input); }), c.error);
        EXPECT_FALSE(com.PortOpen());
        EXPECT_FALSE(line.open);
        // A refused open leaves nothing behind: no open device, no claimed channel and no counted
        // step. A port left open would also make the next row fail with 55 instead of its own
        // error.
        EXPECT_FALSE(channels.IsOpen(c.channel));
        EXPECT_EQ(boundary.steps, stepsBefore);
    }
    // The operator learns from the system why the device did not open.
    line.configureResult = true;
    line.configureThrows = false;
    line.openError = {{pc98::OpenFailure::NotPermitted, "/dev/ttyS0: Permission denied"}};
    EXPECT_EQ(ErrorOf([&] { Open(); }), 68);
    // The path shows twice because the port puts its own name and device path in front of the
    // system's message, which here names the path as well.
    EXPECT_EQ(reasons.Last(), "COM1 (/dev/ttyS0): /dev/ttyS0: Permission denied");

    // What in the option text was refused.
    const struct {
        const char* text;
        const char* why;
    } refusals[] = {
        {"COM1:19200,N,8,1,BIN,RS", "the speed 19200, which is not one of 75, 150, 300"},
        {"COM1:9600,E,8,1", "8 data bits with a parity bit"},
        {"COM1:9600,N,8,1,BIN,XX", "an option that is not one the port knows, at \"XX\""},
        {"COM2:9600", "it does not begin with \"COM1:\""},
    };
    // The device is still set to refuse with NotPermitted here, yet each of these opens raises 64
    // and not 68: the option text is judged before the device's refusal can count.
    for (const auto& r : refusals) {
        EXPECT_EQ(ErrorOf([&] { com.ComOpen(1, r.text, ChannelMode::Input); }), 64);
        // Only the start of the explanation is compared, so the list of speeds may go on after
        // 300.
        EXPECT_NE(reasons.Last().find(std::string("\"") + r.text + "\": " + r.why), std::string::npos)
            << reasons.Last();
    }
}

TEST_F(ComTest, ChannelAlreadyInUseIsRefused) {
    channels.Claim(2, ChannelOwner::File, ChannelMode::Input, errors, Site::current());
    EXPECT_EQ(ErrorOf([&] { Open(kSendText, ChannelMode::Output, 2); }), 55);
    EXPECT_FALSE(line.open);

    Open();
    // COM1 already open on another channel.
    EXPECT_EQ(ErrorOf([&] { Open(kSendText, ChannelMode::Output, 3); }), 55);
    // Opening the port again on its own channel is refused too, and the port that is already open
    // survives both refusals.
    EXPECT_EQ(ErrorOf([&] { Open(); }), 55);
    EXPECT_TRUE(com.PortOpen());
    EXPECT_EQ(channels.Owner(2), ChannelOwner::File);
}

TEST_F(ComTest, ReadsWhatArrivedWhileNotReadingInOrderAndUntouched) {
    Open();
    // The length is given because the literal holds a zero byte, at which a string made from the
    // bare pointer would end. The zero, 0x1A and the line end must all come through as plain data.
    Feed(std::string("AB\xFF\x00\x1A\r\n", 7));
    int stepsBefore = boundary.steps;
    EXPECT_EQ(Read(2), "AB");
    EXPECT_EQ(Read(5), std::string("\xFF\x00\x1A\r\n", 5));
    EXPECT_EQ(boundary.steps, stepsBefore + 2);
}

TEST_F(ComTest, AReadWaitsForDataWhileDsrIsOnLookingAtItAFewTimesASecond) {
    Open();
    const auto start = clock.Now();
    FeedAfterLooks(5, "%");
    EXPECT_EQ(Read(), "%");
    // The open makes look 1 and the waiting read looks 2 to 5, which puts four sampling intervals
    // between them.
    EXPECT_EQ(line.dsrLooks, 5);
    // Every look but the open's came after a sleep of the sampling interval, never sooner.
    EXPECT_GE(clock.Now() - start, 4 * pc98::SerialPort::kDsrSampleInterval);

    // While the line is busy DSR is not asked for every byte.
    std::string program(10000, 'G');
    Feed(program);
    // All 10000 bytes are already there, so the read never waits, the clock stands still and no
    // further look falls due.
    EXPECT_EQ(Read(10000), program);
    EXPECT_EQ(line.dsrLooks, 5);
}

TEST_F(ComTest, TheReaderOnAnotherThreadWakesAReadThatHasNothingElseToWakeIt) {
    // Without modem lines nothing is due while the line is silent: only the reader's
    // delivery can end the wait.
    line.dsr = std::nullopt;
    Open();
    clock.LetAnotherThreadWake();
    // This delay is real time, unlike the manual clock's, and gives the main thread time to be
    // waiting in the read before the bytes arrive.
    std::thread reader([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Feed("O1001");
    });
    std::string got = Read(5);
    reader.join();
    EXPECT_EQ(got, "O1001");
}

TEST_F(ComTest, ReadRefusedOnWrongChannel) {
    EXPECT_EQ(ErrorOf([&] { Read(); }), 52);  // nothing open
    channels.Claim(3, ChannelOwner::File, ChannelMode::Input, errors, Site::current());
    Open(kSendText, ChannelMode::Output, 1);
    // 62 means the channel is the port's but open in the wrong direction; 52 covers a channel that
    // is closed or belongs to a file.
    EXPECT_EQ(ErrorOf([&] { Read(); }), 62);  // the port is open for output
    EXPECT_EQ(ErrorOf([&] { com.ComReadBytes(3, 1); }), 52);  // a file's channel
    EXPECT_EQ(ErrorOf([&] { com.ComReadBytes(4, 1); }), 52);
    EXPECT_EQ(ErrorOf([&] { com.ComWrite(3, "x"); }), 52);
    EXPECT_EQ(line.written, "");
}

TEST_F(ComTest, LineErrorsRaise57OnceThenTheDataFollows) {
    const struct {
        unsigned bits;
        const char* text;
        bool raises;
    } cases[] = {
        {Overrun, kReceiveText, true},
        {Framing, kReceiveText, true},
        {Break, kReceiveText, true},
        {Overrun | Framing, kReceiveText, true},
        {Parity, kReceiveText, false},  // ignored unless "PE" asks for it
        {Parity, "COM1:9600,N,8,1,BIN,CS0,RS,PE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text << " bits " << c.bits);
        Open(c.text);
        Feed("A");
        Signal(c.bits);
        if (c.raises) {
            EXPECT_EQ(ErrorOf([&] { Read(); }), 57);
        }
        // The byte that came before the fault is still there after the error. For Overrun and
        // Framing together this read also shows that two bits signalled at once raise a single 57.
        EXPECT_EQ(Read(), "A");
        com.ClosePort();
    }
}

TEST_F(ComTest, OverflowLosesTheLateBytesAndRaises69BeforeTheWaitingOnes) {
    // "RB4" makes the receive buffer four bytes long: of "ABCDEF" the first four stay, and E and F
    // are lost.
    Open("COM1:9600,N,8,1,BIN,CS0,RS,RB4");
    Feed("ABCDEF");
    EXPECT_EQ(ErrorOf([&] { Read(); }), 69);
    EXPECT_EQ(Read(4), "ABCD");

    // A line error is reported before an overflow.
    Feed("GHIJK");
    Signal(Framing);
    EXPECT_EQ(ErrorOf([&] { Read(); }), 57);
    // Each read reports one condition: first the framing fault, then the lost K, and only the
    // third read gets the four bytes that fitted.
    EXPECT_EQ(ErrorOf([&] { Read(); }), 69);
    EXPECT_EQ(Read(4), "GHIJ");
}

TEST_F(ComTest, DsrOffLongerThanItsTimeOutRaises24) {
    for (const char* text : {kReceiveText, "COM1:9600,N,8,1,BIN,RS,DS30"}) {
        SCOPED_TRACE(text);
        Open(text);
        line.dsr = false;
        // Makes a new look at DSR due, so the read notices that it is off. The "A" that waits does
        // not save the read: DSR off for too long comes before data.
        clock.Advance(pc98::SerialPort::kDsrSampleInterval);
        Feed("A");
        const auto start = clock.Now();
        EXPECT_EQ(ErrorOf([&] { Read(); }), 24);
        // Without a "DS" option the limit is 1000 ms; "DS30" sets it to 30 ms. DSR is looked at
        // once per interval, so the error may come up to one interval late.
        const auto timeOut = std::string(text) == kReceiveText ? std::chrono::milliseconds(1000)
                                                               : std::chrono::milliseconds(30);
        EXPECT_GE(clock.Now() - start, timeOut);
        EXPECT_LE(clock.Now() - start, timeOut + pc98::SerialPort::kDsrSampleInterval);
        // Write and close stand in one call because the error may come from either: written bytes
        // can stay in the port's buffer until the close sends them.
        EXPECT_EQ(ErrorOf([&] {
                      com.ComWrite(1, "B");
                      com.ComClose();
                  }),
                  24);
        EXPECT_EQ(line.written, "");
        com.ClosePort();
        line.dsr = true;
    }
}

TEST_F(ComTest, DsrThatComesBackInTimeLetsTheTransferGoOn) {
    Open();
    line.dsr = false;
    // Look 1 belongs to the open. DSR is found off after that and comes back with the byte at look
    // 3, before the default time-out has run out.
    line.eachDsrLook = [this] {
        if (line.dsrLooks == 3) {
            line.dsr = true;
            line.Feed("X");
        }
    };
    clock.Advance(pc98::SerialPort::kDsrSampleInterval);
    EXPECT_EQ(Read(), "X");
}

TEST_F(ComTest, DsrNotCheckedWithZeroTimeOutNorOnADeviceWithoutModemLines) {
    Open("COM1:9600,N,8,1,BIN,RS,DS0");
    line.dsr = false;
    // Five seconds is far beyond the default limit of 1000 ms, so a DSR that was still checked
    // would raise 24 in the read below.
    clock.Advance(std::chrono::seconds(5));
    Feed("A");
    EXPECT_EQ(Read(), "A");
    // The port was opened for input and takes the write all the same, whereas a read on a port
    // opened for output is refused with 62.
    com.ComWrite(1, "B");
    com.ComClose();
    EXPECT_EQ(line.dsrLooks, 1) << "only the open asks, to know the device";

    line.dsr = std::nullopt;  // a pseudo-terminal: known at the open, never asked again
    Open();
    clock.Advance(std::chrono::seconds(5));
    Feed("C");
    EXPECT_EQ(Read(), "C");
    com.ComWrite(1, "D");
    com.ComClose();
    EXPECT_EQ(line.dsrLooks, 2);
    EXPECT_EQ(line.written, "BD");
}

TEST_F(ComTest, BreakEndsAWaitingReadButNotOneWithDataWaiting) {
    Open();
    Feed("A");
    machine.RequestBreak();
    EXPECT_EQ(Read(), "A");
    // The break was only put off: it stays pending and ends the next read that finds nothing
    // waiting.
    EXPECT_TRUE(machine.BreakRequested());

    machine.Keys().Push({0x1E41, 0});
    int stepsBefore = boundary.steps;
    // Taking the break uses up the request, empties the keyboard buffer and counts no step, since
    // the read did not complete.
    EXPECT_THROW(Read(), BreakRequest);
    EXPECT_FALSE(machine.BreakRequested());
    EXPECT_TRUE(machine.Keys().Empty());
    EXPECT_EQ(boundary.steps, stepsBefore);
}

TEST_F(ComTest, BreakEndsAWriteThatWaitsForTheDevice) {
    Open(kSendText, ChannelMode::Output);
    // A 0 is a try at which the device has no room. The break is already pending, so the write
    // gives up with nothing sent.
    line.writeResults = {0, 0};
    machine.RequestBreak();
    EXPECT_THROW(com.ComWrite(1, "A"), BreakRequest);
    EXPECT_FALSE(machine.BreakRequested());
    EXPECT_EQ(line.written, "");
}

TEST_F(ComTest, ReadUnlessKeyEndsOnTheKeyWhereverItStands) {
    Open();
    // ESC behind another key: taken, the read abandoned, the keys around it kept in order.
    machine.Keys().Push({0x1E61, 0});
    machine.Keys().Push({0x001B, 0});
    machine.Keys().Push({0x1F62, 0});
    int stepsBefore = boundary.steps;
    // An abandoned read returns nullopt but still counts as a step, unlike one ended by a break.
    // The key is matched by its character, the low byte: 0x001B is ESC, while 0x1E61 is 0x61.
    EXPECT_EQ(com.ComReadBytesUnlessKey(1, 1, kEsc), std::nullopt);
    EXPECT_EQ(boundary.steps, stepsBefore + 1);
    for (std::uint8_t want : {0x61, 0x62}) {
        auto left = machine.Keys().Pop();
        ASSERT_TRUE(left.has_value());
        EXPECT_EQ(left->Char(), want);
    }
    EXPECT_TRUE(machine.Keys().Empty());

    // Other keys alone do not end the read.
    machine.Keys().Push({0x1E61, 0});
    // Looks are counted over the whole life of the fake device, so the target is set relative to
    // the count so far.
    FeedAfterLooks(line.dsrLooks + 4, "Z");
    EXPECT_EQ(com.ComReadBytesUnlessKey(1, 1, kEsc), "Z");
    EXPECT_FALSE(machine.Keys().Empty());
    machine.Keys().Clear();
    line.eachDsrLook = {};

    // Data already waiting is read even with ESC pressed.
    machine.Keys().Push({0x001B, 0});
    Feed("Q");
    EXPECT_EQ(com.ComReadBytesUnlessKey(1, 1, kEsc), "Q");
    EXPECT_FALSE(machine.Keys().Empty());
}

TEST_F(ComTest, TheSilenceLimitGivesUpAfterItsTimeHoweverLongItIs) {
    Open();
    const auto start = clock.Now();
    com.SetSilenceLimit(std::chrono::milliseconds(700));
    // Running out of time gives the same nullopt as the key does; DSR stays on, so its own
    // time-out plays no part.
    EXPECT_EQ(com.ComReadBytesUnlessKey(1, 1, kEsc), std::nullopt);
    EXPECT_GE(clock.Now() - start, std::chrono::milliseconds(700));
    EXPECT_LT(clock.Now() - start, std::chrono::milliseconds(700) + pc98::SerialPort::kDsrSampleInterval);

    // A limit past the clock's range is a deadline far off, not one already gone: the line's
    // data still comes.
    for (const auto limit : {std::chrono::milliseconds(10'000'000'000'000'000), std::chrono::milliseconds::max()}) {
        // In nanoseconds 10^16 ms would be 10^22, while a signed 64-bit count ends near 9.2 ×
        // 10^18. A deadline that wrapped round would return nullopt at once instead of "%".
        com.SetSilenceLimit(limit);
        FeedAfterLooks(line.dsrLooks + 3, "%");
        EXPECT_EQ(com.ComReadBytesUnlessKey(1, 1, kEsc), "%");
    }
}

TEST_F(ComTest, ARunReadTakesWhatHasComeUpToTheByteItEndsAtInOneStep) {
    Open();
    Feed("%G01\nX1%N2%");
    const struct {
        const char* want;
    } runs[] = {{"%"}, {"G01\nX1%"}, {"N2%"}};
    // The end byte belongs to the run it closes, so a "%" in first place is a run of its own and
    // the second run stops at the "%" after X1.
    for (const auto& r : runs) {
        const int stepsBefore = boundary.steps;
        const auto run = com.ComReadRunUnlessKey(1, '%', kEsc);
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(*run, r.want);
        EXPECT_EQ(boundary.steps, stepsBefore + 1);
    }
    // Without the byte it ends at, everything waiting; a line that has brought nothing is
    // waited for, and ESC then gives the read up.
    Feed("M30\n");
    EXPECT_EQ(com.ComReadRunUnlessKey(1, '%', kEsc), "M30\n");
    FeedAfterLooks(line.dsrLooks + 3, "Z");
    EXPECT_EQ(com.ComReadRunUnlessKey(1, '%', kEsc), "Z");
    machine.Keys().Push({0x001B, 0});
    EXPECT_EQ(com.ComReadRunUnlessKey(1, '%', kEsc), std::nullopt);

    // A line fault is told before the bytes that wait, which follow it.
    Feed("AB");
    Signal(Framing);
    EXPECT_EQ(ErrorOf([&] { com.ComReadRunUnlessKey(1, '%', kEsc); }), 57);
    EXPECT_EQ(com.ComReadRunUnlessKey(1, '%', kEsc), "AB");
    EXPECT_EQ(ErrorOf([&] { com.ComReadRunUnlessKey(2, '%', kEsc); }), 52);
}

TEST_F(ComTest, WriteSendsEveryByteInOrderWaitingForRoom) {
    Open(kSendText, ChannelMode::Output);
    // The script takes a byte at each 1 and none at each 0, so the port has to try again without
    // skipping or repeating one.
    line.writeResults = {1, 0, 0, 1, 0, 1};
    int stepsBefore = boundary.steps;
    com.ComWrite(1, std::string("\x12\x00\xFF\r", 4));
    EXPECT_EQ(boundary.steps, stepsBefore + 1);
    // The close comes before the check because it sends what still waits in the port.
    com.ComClose();
    EXPECT_EQ(line.written, std::string("\x12\x00\xFF\r", 4));

    Open(kSendText, ChannelMode::Output);
    line.writeResults = {-1};
    EXPECT_EQ(ErrorOf([&] {
                  com.ComWrite(1, "A");
                  com.ComClose();
              }),
              57);
}

TEST_F(ComTest, DeviceThatWentAwayGivesWhatItLeftThen57EveryTime) {
    Open();
    Feed("AB");
    // Unlike the other faults, a lost device lets the bytes it delivered be read first, and its 57
    // then comes back at every call instead of once.
    Signal(Gone);
    EXPECT_EQ(Read(2), "AB");
    EXPECT_EQ(ErrorOf([&] { Read(); }), 57);
    EXPECT_EQ(ErrorOf([&] { Read(); }), 57);
    EXPECT_EQ(ErrorOf([&] { com.ComWrite(1, "A"); }), 57);
    EXPECT_EQ(reasons.Last(), "COM1 (/dev/ttyS0): the device went away");
    EXPECT_EQ(line.written, "");

    // A fresh open starts with a fresh line.
    com.ClosePort();
    Open();
    Feed("C");
    EXPECT_EQ(Read(), "C");
}

TEST_F(ComTest, BytesLeftAtCloseAreLost) {
    Open();
    Feed("OLD");
    com.ClosePort();
    Open();
    // Fed only once the read is waiting: had "OLD" survived the close, these three bytes would be
    // "OLD".
    FeedAfterLooks(line.dsrLooks + 2, "NEW");
    EXPECT_EQ(Read(3), "NEW");
}

}  // namespace
}  // namespace kald::com_test
