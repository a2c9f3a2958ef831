/*
 * Exercises the serial channel statements (open, read, write, close) against a fake device,
 * without any hardware. The test sets up a FakeLine, the fake host and device act on it and record
 * what was done to them, and bytes or line errors enter through the receive sink that the port
 * hands over when it opens. Results show up as returned bytes, BASIC error numbers, the channel
 * table and a count of completed steps. The line outlives each device, so its record can still be
 * read after a close.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "platform/machine/machine.h"

namespace kald {
namespace {

using host::line_error::Break;
using host::line_error::Framing;
using host::line_error::Gone;
using host::line_error::Overrun;
using host::line_error::Parity;

constexpr const char* kSendText = "COM1:9600,N,8,1,BIN,RS";
constexpr const char* kReceiveText = "COM1:9600,N,8,1,BIN,CS0,RS";
constexpr std::uint8_t kEsc = 0x1B;

// What the line looks like from the test's side.
struct FakeLine {
    // The fields up to writeResults are set by a test to steer the device; those after it are
    // filled in by the fakes.
    std::optional<host::SerialOpenError> openError;
    bool configureResult = true;
    bool configureThrows = false;
    // No value stands for a device without modem lines, which is different from DSR being off.
    std::optional<bool> dsr = true;
    std::function<void()> eachDsrCheck;  // runs on every line check, between waits
    std::deque<long> writeResults;       // what TryWrite answers; takes the byte when empty

    std::string openedPath;
    std::optional<host::LineSettings> settings;
    host::ReceiveSink* sink = nullptr;
    std::string written;
    int dsrChecks = 0;
    bool open = false;
};

class FakeDevice final : public host::SerialDevice {
public:
    explicit FakeDevice(FakeLine& line) : line_(line) { line_.open = true; }
    // Closing here too marks the line as given back even when the port just drops the device, as
    // after a failed set-up.
    ~FakeDevice() override { Close(); }

    bool Configure(const host::LineSettings& s) override {
        // Thrown when the device already exists, so the port must release it and not merely report
        // the error.
        if (line_.configureThrows) throw host::SerialOpenError{host::OpenFailure::Other, "I/O error"};
        line_.settings = s;
        return line_.configureResult;
    }
    std::optional<bool> Dsr() override {
        // Counted before the callback runs, so the callback sees the number of the current check.
        // The answer is read after it, so a callback that switches DSR on affects this very check.
        ++line_.dsrChecks;
        if (line_.eachDsrCheck) line_.eachDsrCheck();
        return line_.dsr;
    }
    void StartReceiving(host::ReceiveSink& sink) override { line_.sink = &sink; }
    long TryWrite(const std::uint8_t* data, std::size_t n) override {
        // Above 0 is the number of bytes taken, 0 means no room yet, and below 0 is a failure.
        long result = 1;
        if (!line_.writeResults.empty()) {
            result = line_.writeResults.front();
            line_.writeResults.pop_front();
        }
        // The test for a positive result has to come first: a negative one converted to an
        // unsigned size would become huge, and the smaller-of-two limit would then pass all n
        // bytes.
        if (result > 0) line_.written.append(reinterpret_cast<const char*>(data), std::min<std::size_t>(n, result));
        return result;
    }
    int WriteFd() const override { return -1; }
    void Close() override {
        line_.open = false;
        // With the sink cleared, a Feed after closing fails its assertion instead of calling into
        // a receiver that may be gone.
        line_.sink = nullptr;
    }

private:
    FakeLine& line_;
};

class FakeHost final : public host::SerialHost {
public:
    explicit FakeHost(FakeLine& line) : line_(line) {}
    std::unique_ptr<host::SerialDevice> Open(const std::string& path) override {
        // Noted before the error is thrown, so the path is known for refused opens too.
        line_.openedPath = path;
        if (line_.openError) throw *line_.openError;
        return std::make_unique<FakeDevice>(line_);
    }

private:
    FakeLine& line_;
};

class CountingBoundary final : public StepBoundary {
public:
    // Counting the finished steps lets a test prove that a refused or broken-off statement did not
    // count as done.
    void StepDone() override { ++steps; }
    int steps = 0;
};

class ComTest : public testing::Test {
protected:
    void Open(const char* text = kReceiveText, ChannelMode mode = ChannelMode::Input, int channel = 1) {
        com.ComOpen(channel, text, mode);
    }
    void Feed(std::string_view bytes) {
        // A fatal assertion leaves only this helper, so the calling test goes on after the
        // failure.
        ASSERT_NE(line.sink, nullptr);
        line.sink->Received(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    void Signal(unsigned bits) {
        ASSERT_NE(line.sink, nullptr);
        line.sink->LineError(bits);
    }
    // Delivers bytes once the read has waited through a few passes.
    void FeedAfterChecks(int checks, std::string bytes) {
        // Fires on one exact check number, counted since the line was made and not since this
        // call. If that many checks have already passed, the bytes never come. They are captured
        // by value because the callback runs after this function has returned.
        line.eachDsrCheck = [this, checks, bytes] {
            if (line.dsrChecks == checks) Feed(bytes);
        };
    }
    static int ErrorOf(const std::function<void()>& operation) {
        // Returns 0 when no error is raised. Only RuntimeError is caught, so a BreakRequest passes
        // through to the test.
        try {
            operation();
        } catch (const RuntimeError& e) {
            return e.number;
        }
        return 0;
    }
    std::string Read(int n = 1) { return com.ComReadBytes(1, n); }

    machine::Machine machine;
    FakeLine line;
    FakeHost host{line};
    ChannelTable channels;
    CountingBoundary boundary;
    ErrorMechanism errors;
    // Declared last, so it is destroyed first, while the host and the line that its device refers
    // to still exist.
    Com com{machine, host, channels, boundary, errors};
};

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
    // The path is set once and must hold for each later open.
    com.SetDevicePath("/dev/ttyUSB3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int stepsBefore = boundary.steps;
        com.ComOpen(2, c.text, ChannelMode::Output);
        EXPECT_EQ(boundary.steps, stepsBefore + 1);
        EXPECT_EQ(line.openedPath, "/dev/ttyUSB3");
        ASSERT_TRUE(line.settings.has_value());
        EXPECT_EQ(line.settings->speed, c.speed);
        EXPECT_EQ(line.settings->dataBits, c.dataBits);
        EXPECT_EQ(line.settings->parity, c.parity);
        EXPECT_EQ(line.settings->stopBits, c.stopBits);
        EXPECT_EQ(line.settings->parityCheck, c.parityCheck);
        EXPECT_TRUE(com.PortOpen());
        EXPECT_EQ(channels.Owner(2), ChannelOwner::Port);
        EXPECT_EQ(channels.Mode(2), ChannelMode::Output);
        // Receiving starts with the open itself, so bytes that arrive before the first read are
        // not missed.
        EXPECT_NE(line.sink, nullptr);

        com.ClosePort();
        EXPECT_FALSE(line.open);
        EXPECT_FALSE(com.PortOpen());
        EXPECT_FALSE(channels.IsOpen(2));
        com.ClosePort();  // closing again does nothing
    }
}

TEST_F(ComTest, OpenRefusals) {
    using host::OpenFailure;
    const struct {
        const char* name;
        const char* text;
        int channel;
        std::function<void(FakeLine&)> arrange;
        // Bad option text, or settings the device refuses, give 64; a device that cannot be opened
        // or fails during set-up gives 68; a channel number out of range gives 52.
        int error;
    } cases[] = {
        {"even parity with 8 data bits", "COM1:9600,E,8,1,BIN,RS", 1, {}, 64},
        {"speed not on the list", "COM1:19200,N,8,1,BIN,RS", 1, {}, 64},
        {"unknown option", "COM1:9600,N,8,1,BIN,XX", 1, {}, 64},
        {"device refuses the settings", kSendText, 1, [](FakeLine& l) { l.configureResult = false; }, 64},
        {"device fails while set up", kSendText, 1, [](FakeLine& l) { l.configureThrows = true; }, 68},
        {"device missing", kSendText, 1, [](FakeLine& l) { l.openError = {{OpenFailure::Missing, "gone"}}; }, 68},
        {"device held elsewhere", kSendText, 1, [](FakeLine& l) { l.openError = {{OpenFailure::Busy, "busy"}}; }, 68},
        {"not permitted", kSendText, 1, [](FakeLine& l) { l.openError = {{OpenFailure::NotPermitted, "no"}}; }, 68},
        {"not a serial device", kSendText, 1, [](FakeLine& l) { l.openError = {{OpenFailure::NotSerial, "x"}}; }, 68},
        {"channel 0", kSendText, 0, {}, 52},
        {"channel past the table", kSendText, ChannelTable::kMaxChannel + 1, {}, 52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh line for each case, so that a failure arranged for one does not carry over to
        // the next.
        line = FakeLine{};
        // Calling an empty std::function would throw, so the cases without a set-up step are
        // skipped.
        if (c.arrange) c.arrange(line);
        int stepsBefore = boundary.steps;
        EXPECT_EQ(ErrorOf([&] { com.ComOpen(c.channel, c.text, ChannelMode::Input); }), c.error);
        EXPECT_FALSE(com.PortOpen());
        // Matters most in the two cases where the device did open and then failed its set-up: it
        // must not stay held.
        EXPECT_FALSE(line.open);
        EXPECT_FALSE(channels.IsOpen(c.channel));
        EXPECT_EQ(boundary.steps, stepsBefore);
    }
    // The operator learns from the system why the device did not open.
    line = FakeLine{};
    line.openError = {{host::OpenFailure::NotPermitted, "/dev/ttyS0: Permission denied"}};
    EXPECT_EQ(ErrorOf([&] { Open(); }), 68);
    EXPECT_EQ(com.DeviceProblem(), "/dev/ttyS0: Permission denied");
}

TEST_F(ComTest, ChannelAlreadyInUseIsRefused) {
    // Claimed directly in the table, as an open file would hold it, so the port has to respect an
    // owner of another kind.
    channels.Claim(2, ChannelOwner::File, ChannelMode::Input, errors, Site::current());
    EXPECT_EQ(ErrorOf([&] { Open(kSendText, ChannelMode::Output, 2); }), 55);
    EXPECT_FALSE(line.open);

    Open();
    // COM1 already open on another channel.
    EXPECT_EQ(ErrorOf([&] { Open(kSendText, ChannelMode::Output, 3); }), 55);
    EXPECT_EQ(ErrorOf([&] { Open(); }), 55);
    EXPECT_TRUE(com.PortOpen());
    EXPECT_EQ(channels.Owner(2), ChannelOwner::File);
}

TEST_F(ComTest, ReadsWhatArrivedWhileNotReadingInOrderAndUntouched) {
    Open();
    // The explicit length keeps the NUL inside the data. FFh, 00h, 1Ah and the line ending must
    // come through as plain bytes, with none of them taken as an end of file.
    Feed(std::string("AB\xFF\x00\x1A\r\n", 7));
    int stepsBefore = boundary.steps;
    EXPECT_EQ(Read(2), "AB");
    EXPECT_EQ(Read(5), std::string("\xFF\x00\x1A\r\n", 5));
    // Each read counts as one step, however many bytes it returns.
    EXPECT_EQ(boundary.steps, stepsBefore + 2);
}

TEST_F(ComTest, ReadWaitsForDataWhileDsrIsOn) {
    Open();
    FeedAfterChecks(5, "%");
    EXPECT_EQ(Read(), "%");
    EXPECT_GE(line.dsrChecks, 5);
}

TEST_F(ComTest, ReaderOnAnotherThreadWakesTheWaitingRead) {
    Open();
    std::thread reader([this] {
        // The delay gives the read time to start waiting before the bytes come from the other
        // thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Feed("O1001");
    });
    std::string got = Read(5);
    reader.join();
    EXPECT_EQ(got, "O1001");
}

TEST_F(ComTest, ReadRefusedOnWrongChannel) {
    EXPECT_EQ(ErrorOf([&] { Read(); }), 52);  // nothing open
    channels.Claim(3, ChannelOwner::File, ChannelMode::Input, errors, Site::current());
    // Opened for output so that the next read finds the right port in the wrong mode (62), as
    // opposed to a channel that is not the port's at all (52).
    Open(kSendText, ChannelMode::Output, 1);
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
        SCOPED_TRACE(testing::Message() << c.text << " bits " << c.bits);
        Open(c.text);
        Feed("A");
        Signal(c.bits);
        if (c.raises) {
            // The first read reports the error and uses it up; the next one returns the byte that
            // had arrived before it.
            EXPECT_EQ(ErrorOf([&] { Read(); }), 57);
        }
        EXPECT_EQ(Read(), "A");
        com.ClosePort();
    }
}

TEST_F(ComTest, OverflowLosesTheLateBytesAndRaises69BeforeTheWaitingOnes) {
    // RB4 gives a receive buffer of 4 bytes: of "ABCDEF" the first four are kept, and "E" and "F"
    // are lost.
    Open("COM1:9600,N,8,1,BIN,CS0,RS,RB4");
    Feed("ABCDEF");
    EXPECT_EQ(ErrorOf([&] { Read(); }), 69);
    EXPECT_EQ(Read(4), "ABCD");

    // A line error is reported before an overflow.
    Feed("GHIJK");
    Signal(Framing);
    EXPECT_EQ(ErrorOf([&] { Read(); }), 57);
    EXPECT_EQ(ErrorOf([&] { Read(); }), 69);
    EXPECT_EQ(Read(4), "GHIJ");
}

TEST_F(ComTest, DsrOffLongerThanItsTimeOutRaises24) {
    Open("COM1:9600,N,8,1,BIN,RS,DS30");
    line.dsr = false;
    // A byte is already waiting, which shows that data in the buffer does not excuse the missing
    // DSR.
    Feed("A");
    EXPECT_EQ(ErrorOf([&] { Read(); }), 24);
    EXPECT_EQ(ErrorOf([&] { com.ComWrite(1, "B"); }), 24);
    EXPECT_EQ(line.written, "");
}

TEST_F(ComTest, DsrThatComesBackInTimeLetsTheTransferGoOn) {
    Open();
    line.dsr = false;
    line.eachDsrCheck = [this] {
        // The third check itself already reports DSR on, since the fake answers after running this
        // callback.
        if (line.dsrChecks == 3) {
            line.dsr = true;
            Feed("X");
        }
    };
    EXPECT_EQ(Read(), "X");
}

TEST_F(ComTest, DsrNotCheckedWithZeroTimeOutNorOnADeviceWithoutModemLines) {
    Open("COM1:9600,N,8,1,BIN,RS,DS0");
    line.dsr = false;
    Feed("A");
    EXPECT_EQ(Read(), "A");
    com.ComWrite(1, "B");
    // A zero time-out means the line is not even asked, neither for the read nor for the write.
    EXPECT_EQ(line.dsrChecks, 0);
    com.ClosePort();

    Open();
    line.dsr = std::nullopt;  // a pseudo-terminal
    Feed("C");
    EXPECT_EQ(Read(), "C");
    com.ComWrite(1, "D");
    // "B" was written during the first open; the record carries on across the close.
    EXPECT_EQ(line.written, "BD");
}

TEST_F(ComTest, BreakEndsAWaitingReadButNotOneWithDataWaiting) {
    Open();
    Feed("A");
    machine.RequestBreak();
    EXPECT_EQ(Read(), "A");
    // The read was satisfied from the buffer, so the request stays pending and ends the next read,
    // which finds nothing waiting.
    EXPECT_TRUE(machine.BreakRequested());

    machine.Keys().Push({0x1E41, 0});
    int stepsBefore = boundary.steps;
    EXPECT_THROW(Read(), BreakRequest);
    EXPECT_FALSE(machine.BreakRequested());
    // The break also discards keys typed ahead.
    EXPECT_TRUE(machine.Keys().Empty());
    EXPECT_EQ(boundary.steps, stepsBefore);
}

TEST_F(ComTest, BreakEndsAWriteThatWaitsForTheDevice) {
    Open(kSendText, ChannelMode::Output);
    // Two refusals for lack of room make the write wait. A third try would take the byte, so the
    // empty record below shows that the break was noticed before it.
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
    // Scan code 0 with character 1Bh is ESC, placed between two ordinary keys.
    machine.Keys().Push({0x001B, 0});
    machine.Keys().Push({0x1F62, 0});
    int stepsBefore = boundary.steps;
    EXPECT_EQ(com.ComReadBytesUnlessKey(1, 1, kEsc), std::nullopt);
    // Giving up on the key still completes the statement, unlike a break, which leaves the count
    // alone.
    EXPECT_EQ(boundary.steps, stepsBefore + 1);
    for (std::uint8_t want : {0x61, 0x62}) {
        auto left = machine.Keys().Pop();
        ASSERT_TRUE(left.has_value());
        EXPECT_EQ(left->Char(), want);
    }
    EXPECT_TRUE(machine.Keys().Empty());

    // Other keys alone do not end the read.
    machine.Keys().Push({0x1E61, 0});
    FeedAfterChecks(4, "Z");
    EXPECT_EQ(com.ComReadBytesUnlessKey(1, 1, kEsc), "Z");
    EXPECT_FALSE(machine.Keys().Empty());
    machine.Keys().Clear();
    line.eachDsrCheck = {};

    // Data already waiting is read even with ESC pressed.
    machine.Keys().Push({0x001B, 0});
    Feed("Q");
    EXPECT_EQ(com.ComReadBytesUnlessKey(1, 1, kEsc), "Q");
    // ESC was not needed to end the read, so it stays queued for the program.
    EXPECT_FALSE(machine.Keys().Empty());
}

TEST_F(ComTest, WriteSendsEveryByteInOrderWaitingForRoom) {
    Open(kSendText, ChannelMode::Output);
    // The 0 entries are refusals, after which the same byte must be offered again. The three 1
    // entries take the first three bytes, and the fourth goes out by the default once the list is
    // empty.
    line.writeResults = {1, 0, 0, 1, 0, 1};
    int stepsBefore = boundary.steps;
    com.ComWrite(1, std::string("\x12\x00\xFF\r", 4));
    EXPECT_EQ(line.written, std::string("\x12\x00\xFF\r", 4));
    // The whole string counts as one step, however often the write had to wait.
    EXPECT_EQ(boundary.steps, stepsBefore + 1);

    line.writeResults = {-1};
    EXPECT_EQ(ErrorOf([&] { com.ComWrite(1, "A"); }), 57);
}

TEST_F(ComTest, DeviceThatWentAwayGivesWhatItLeftThen57EveryTime) {
    Open();
    Feed("AB");
    // Unlike the other line errors, this one lets the buffered bytes out first and is not used up
    // by being reported.
    Signal(Gone);
    EXPECT_EQ(Read(2), "AB");
    EXPECT_EQ(ErrorOf([&] { Read(); }), 57);
    EXPECT_EQ(ErrorOf([&] { Read(); }), 57);
    EXPECT_EQ(ErrorOf([&] { com.ComWrite(1, "A"); }), 57);
    EXPECT_FALSE(com.DeviceProblem().empty());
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
    // The new bytes come only on the second check, so a read that still found "OLD" would return
    // it at once and fail the comparison.
    FeedAfterChecks(2, "NEW");
    EXPECT_EQ(Read(3), "NEW");
}

}  // namespace
}  // namespace kald
