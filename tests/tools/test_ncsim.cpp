// The simulated NC: its tape code, what it punches, what its reader makes of the PC's bytes,
// and the machine on a real pseudo-terminal with the test as the PC.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "tools/ncsim/control_buffer.h"
#include "tools/ncsim/demo.h"
#include "tools/ncsim/parity.h"
#include "tools/ncsim/punch.h"
#include "tools/ncsim/pty.h"
#include "tools/ncsim/reader.h"
#include "tools/ncsim/simulator.h"
#include "tools/ncsim/speed.h"
#include "tools/ncsim/store.h"

namespace kald::ncsim {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Nuls(std::size_t n) { return Bytes(n, 0x00); }

using kald::testing::ReadFile;

// ---- tape code -------------------------------------------------------------------------

TEST(NcParity, EveryCharacterGoesOutWithEvenParityAndComesBackTheSame) {
    struct Case {
        std::uint8_t plain, line;
    };
    // Both kinds of character: with the bit added, and left as they are.
    const Case cases[] = {
        {'%', 0xA5}, {'1', 0xB1}, {'X', 0xD8}, {'O', 0xCF}, {0x7F, 0xFF}, {0x0D, 0x8D}, {' ', 0xA0},
        {'a', 0xE1}, {'0', 0x30}, {'G', 0x47}, {':', 0x3A}, {0x0A, 0x0A}, {0x00, 0x00}, {0x12, 0x12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.plain));
        EXPECT_EQ(WithEvenParity(c.plain), c.line);
        EXPECT_TRUE(HasEvenParity(c.line));
        EXPECT_FALSE(HasEvenParity(static_cast<std::uint8_t>(c.line ^ 0x80)));
    }
    for (int c = 0; c < 0x80; ++c) {
        const auto line = WithEvenParity(static_cast<std::uint8_t>(c));
        ASSERT_TRUE(HasEvenParity(line)) << c;
        ASSERT_EQ(line & 0x7F, c);
    }
}

// ---- punching --------------------------------------------------------------------------

TEST(NcPunch, SendsTheProgramBetweenItsPercentsInLineCode) {
    // Text before the first "%" and after the second is not part of the tape; CR and the
    // end-of-file mark are left out, the space goes with its parity bit.
    const std::string text = "TITLE\r\n%\r\nO0001\r\nG01 X10\r\n%\r\n\x1a";
    const Bytes body = {0xA5, 0x0A, 0xCF, 0x30, 0x30, 0x30, 0xB1, 0x0A,
                        0x47, 0x30, 0xB1, 0xA0, 0xD8, 0xB1, 0x30, 0x0A, 0xA5};
    EXPECT_EQ(PunchStream(text, {3, 2}), Cat({Nuls(3), body, Nuls(2)}));
    EXPECT_EQ(PunchStream(text), Cat({Nuls(50), body, Nuls(50)}));
}

TEST(NcPunch, BadParityFlipsEveryNthCharacterBetweenThePercentsAndIsCounted) {
    // The same body with its 3rd, 6th, ... character between the "%" flipped: "O", LF, "1".
    const std::string text = "%\r\nO0001\r\nG01 X10\r\n%\r\n";
    Bytes body = {0xA5, 0x0A, 0xCF, 0x30, 0x30, 0x30, 0xB1, 0x0A, 0x47, 0x30, 0xB1, 0xA0, 0xD8, 0xB1, 0x30, 0x0A, 0xA5};
    for (const std::size_t i : {3u, 6u, 9u, 12u, 15u}) body[i] ^= 0x80;
    const auto punched = PunchStream(text, {.leader = 0, .trailer = 0, .badParityEvery = 3});
    EXPECT_EQ(punched, body);
    const ParityFlips flips = FlipsIn(punched);
    EXPECT_EQ(flips.count, 5u);
    EXPECT_EQ(flips.blocks, (std::vector<std::size_t>{2, 3}));
    // What the NC's own reader makes of it counts the same.
    TapeReader reader;
    reader.Feed(0x12);
    for (const auto b : punched) reader.Feed(b);
    EXPECT_EQ(reader.Take().parityErrors, 5u);
    EXPECT_EQ(FlipsIn(PunchStream(text)).count, 0u);
}

TEST(NcPunch, RefusesATextItCannotPunch) {
    struct Case {
        std::string text, says;
    };
    const Case cases[] = {
        {"O0001\nG01\n", "no \"%\" to start"},
        {"%\nO0001\nG01\n", "no \"%\" to end"},
        {"%\nO0001\n(\xe5\x8a\xa0\xe5\xb7\xa5)\n%\n", "line 3 holds the byte E5h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            PunchStream(c.text);
            ADD_FAILURE() << "punched";
        } catch (const PunchError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// ---- the control's buffer ----------------------------------------------------------------

TEST(NcControlBuffer, StopsTheLineNearlyFullStartsItHalfEmptyAndCountsWhatCameAfter) {
    // 100 characters a second out of 256; they come in faster than that.
    ControlBuffer buffer({.size = 256, .consumePerSecond = 100});
    Clock::TimePoint t{};
    buffer.Start(t);
    int arrived = 0;
    while (!buffer.Due(t)) {
        buffer.Arrived(t);
        ++arrived;
    }
    EXPECT_EQ(arrived, 224) << "room is kept for what is still on its way";
    EXPECT_EQ(buffer.Due(t), kDc3);
    buffer.Sent(kDc3);
    for (int i = 0; i < 7; ++i) buffer.Arrived(t);
    EXPECT_EQ(buffer.Due(t), std::nullopt);
    // DC1 when half of it has been worked: 231 - 128 characters at 100 a second.
    const auto due = buffer.NextDue(t);
    ASSERT_TRUE(due);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*due - t).count(), 1030);
    EXPECT_EQ(buffer.Due(*due - 20ms), std::nullopt);
    EXPECT_EQ(buffer.Due(*due), kDc1);
    buffer.Sent(kDc1);
    const FlowReport report = buffer.Finish();
    EXPECT_EQ(report.dc3s, 1u);
    EXPECT_EQ(report.afterDc3, std::vector<std::size_t>{7});
    EXPECT_FALSE(report.overrun);
}

TEST(NcControlBuffer, MoreThanTenAfterADc3BeyondWhatTheLineCarriedUntilThePcStoppedIsAnOverrun) {
    struct Case {
        std::size_t came;                        // after the DC3, half of them before the PC stops
        std::optional<std::chrono::milliseconds> held;  // when the PC says it stopped
        std::size_t counted;
        bool overrun;
    };
    // 1920 characters a second: 19 in the 10 ms the PC took.
    for (const Case c : std::initializer_list<Case>{{11, std::nullopt, 11, true},
                                                     {40, std::nullopt, 40, true},
                                                     {29, 10ms, 10, false},
                                                     {30, 10ms, 11, true},
                                                     {11, 0ms, 11, true}}) {
        SCOPED_TRACE(::testing::Message() << c.came << " after, held " << (c.held ? c.held->count() : -1));
        ControlBuffer buffer({.size = 64, .consumePerSecond = 10});
        Clock::TimePoint t{};
        buffer.Start(t);
        while (!buffer.Due(t)) buffer.Arrived(t);
        buffer.Sent(kDc3);
        for (std::size_t i = 0; i < c.came; ++i) {
            if (i == c.came / 2 && c.held) buffer.Held(t + *c.held, 1920);
            buffer.Arrived(t + c.held.value_or(0ms));
        }
        const FlowReport report = buffer.Finish();
        EXPECT_EQ(report.overrun, c.overrun);
        EXPECT_EQ(report.mostAfterDc3, c.counted);
    }
}

TEST(NcControlBuffer, APauseTakesNothingOutUntilItEnds) {
    // Worked as fast as it comes, but still for a second after the fifth character.
    ControlBuffer buffer({.size = 64, .consumePerSecond = 0, .pauseAfter = 5, .pauseFor = 1s});
    Clock::TimePoint t{};
    buffer.Start(t);
    int arrived = 0;
    while (!buffer.Due(t + 1ms)) {
        buffer.Arrived(t + 1ms);
        ++arrived;
    }
    EXPECT_EQ(arrived, 32);
    buffer.Sent(kDc3);
    EXPECT_EQ(buffer.NextDue(t + 1ms), t + 1001ms);
    EXPECT_EQ(buffer.Due(t + 1000ms), std::nullopt);
    EXPECT_EQ(buffer.Due(t + 1001ms), kDc1);
}

// ---- the reader ------------------------------------------------------------------------

Reception ReadAll(TapeReader& reader, const Bytes& bytes, std::vector<TapeReader::Step>* steps = nullptr) {
    for (const auto b : bytes) {
        const auto step = reader.Feed(b);
        if (steps && step != TapeReader::Step::Nothing) steps->push_back(step);
    }
    return reader.Take();
}

TEST(NcReader, RecordsFromDc2ToDc4WithoutNulsOrCarriageReturns) {
    TapeReader reader;
    std::vector<TapeReader::Step> steps;
    // Noise before DC2 and after DC4 is not part of the program.
    const Bytes line = Cat({{'x', 0xA5}, {0x12}, Nuls(5), {0xA5, 0x0A, 0x47, 0x30, 0xB1, 0x8D, 0x0A, 0xA5, 0x0A},
                            Nuls(4), {0x14}, {0xA5}});
    for (const auto b : line) {
        const auto step = reader.Feed(b);
        if (step != TapeReader::Step::Nothing) steps.push_back(step);
        if (step == TapeReader::Step::Completed) break;
    }
    EXPECT_EQ(steps, (std::vector{TapeReader::Step::Started, TapeReader::Step::Completed}));
    EXPECT_FALSE(reader.Recording());
    const auto r = reader.Take();
    EXPECT_EQ(r.program, "%\r\nG01\r\n%\r\n");
    EXPECT_EQ(r.bytes, 9u);
    EXPECT_EQ(r.blocks, 3u);
    EXPECT_EQ(r.parityErrors, 0u);
    EXPECT_TRUE(r.badBlocks.empty());
}

TEST(NcReader, CountsBytesOfWrongParityAndTheirBlocks) {
    TapeReader reader;
    // Block 2: "1" without its bit. Block 3: "X" and "1" both without. Block 5, unfinished
    // when DC4 comes: a "2" without its bit.
    const Bytes line = {0x12, 0xA5, 0x0A, 0x47, 0x30, 0x31, 0x0A, 0x58, 0x31, 0x0A,
                        0x4E, 0x0A, 0x32, 0x14};
    const auto r = ReadAll(reader, line);
    EXPECT_EQ(r.program, "%\r\nG01\r\nX1\r\nN\r\n2");
    EXPECT_EQ(r.parityErrors, 4u);
    EXPECT_EQ(r.badBlocks, (std::vector<std::size_t>{2, 3, 5}));
    EXPECT_EQ(r.blocks, 5u);
}

TEST(NcReader, ADc2WhileRecordingStartsTheProgramAgain) {
    TapeReader reader;
    std::vector<TapeReader::Step> steps;
    const auto r = ReadAll(reader, {0x12, 0xA5, 0x0A, 0x47, 0x12, 0xA5, 0x0A, 0x14}, &steps);
    EXPECT_EQ(steps, (std::vector{TapeReader::Step::Started, TapeReader::Step::Started,
                                  TapeReader::Step::Completed}));
    EXPECT_EQ(r.program, "%\r\n");
}

TEST(NcReader, TakesInWhatThePunchSendsAsCrLfLines) {
    TapeReader reader;
    const auto r = ReadAll(reader, Cat({{0x12}, PunchStream(DemoSampleProgram()), {0x14}}));
    std::string expected;
    for (const char c : DemoSampleProgram()) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(r.program + "\r\n", expected);  // the punch ends at the "%", before its LF
    EXPECT_EQ(r.parityErrors, 0u);
}

TEST(NcStore, NumbersEachProgramAboveTheHighestInTheFolder) {
    testing::TempDir folder;
    std::ofstream(folder.path() / "RECV0007.NC") << "old";
    std::ofstream(folder.path() / "RECV12.TXT") << "not a program";
    EXPECT_EQ(StoreProgram(folder.path(), "%\r\n%").filename(), "RECV0008.NC");
    EXPECT_EQ(StoreProgram(folder.path(), "%\r\nG01\r\n%").filename(), "RECV0009.NC");
    EXPECT_EQ(ReadFile(folder.path() / "RECV0009.NC"), "%\r\nG01\r\n%");
    EXPECT_EQ(ReadFile(folder.path() / "RECV0007.NC"), "old");
    EXPECT_THROW(StoreProgram(folder.path() / "missing", "%%"), std::system_error);
}

// ---- the machine on a pseudo-terminal ----------------------------------------------------

// The manual clock, which also tells the test when the machine has gone to sleep with nothing
// due: it then does nothing more until the PC or the test gives it something to do.
class MachineClock final : public Clock {
public:
    TimePoint Now() const override { return clock_.Now(); }
    int Sleep(Watch* watches, std::size_t n, std::optional<TimePoint> deadline) override {
        SetIdle(!deadline);
        const int ready = clock_.Sleep(watches, n, deadline);
        SetIdle(false);
        return ready;
    }
    // Waits until the machine is asleep with nothing due. Between two sleeps it never is, so
    // after an event of the machine's this finds a sleep that came later.
    bool WaitUntilIdle() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return idle_; });
    }

private:
    void SetIdle(bool idle) {
        std::lock_guard lock(mutex_);
        idle_ = idle;
        changed_.notify_all();
    }

    kald::testing::ManualClock clock_{kald::testing::ManualClock::Idle::WaitsForAnotherThread};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool idle_ = false;
};

// An event, and when it came by the machine's clock.
struct Seen : SimEvent {
    Clock::TimePoint at;
};

// What the machine reports, for the test to wait on.
class EventLog {
public:
    explicit EventLog(const Clock& clock) : clock_(clock) {}
    std::function<void(const SimEvent&)> Sink() {
        return [this](const SimEvent& e) {
            std::lock_guard lock(mutex_);
            events_.push_back({e, clock_.Now()});
            changed_.notify_all();
        };
    }
    // The first event of the kind that no earlier call has returned.
    std::optional<Seen> WaitFor(SimEventKind kind) {
        std::unique_lock lock(mutex_);
        std::optional<Seen> found;
        changed_.wait_for(lock, kDeadline, [&] {
            for (std::size_t i = 0; i < events_.size(); ++i)
                if (events_[i].kind == kind && taken_.insert(i).second) {
                    found = events_[i];
                    return true;
                }
            return false;
        });
        return found;
    }
    std::size_t Count(SimEventKind kind) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& e : events_) n += e.kind == kind;
        return n;
    }

private:
    const Clock& clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> events_;
    std::set<std::size_t> taken_;
};

// The PC's end of the line: the slave of the machine's pty.
class PcPort {
public:
    explicit PcPort(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~PcPort() { Close(); }
    bool ok() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void SetSpeed(speed_t speed) {
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    void Write(const Bytes& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    }
    // Reads until n bytes have come or the deadline has passed.
    Bytes Read(std::size_t n) {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            std::uint8_t buf[4096];
            const auto r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

private:
    int fd_;
};

// The machine on a pseudo-terminal of its own, keeping time by the test's clock.
struct Rig {
    void Start(SimulatorOptions options) {
        options.storeFolder = folder.path();
        options.clock = &clock;
        options.onEvent = log.Sink();
        machine = std::make_unique<NcSimulator>(pty.master.get(), std::move(options));
    }

    testing::TempDir folder;
    Pty pty = OpenPty();
    MachineClock clock;
    EventLog log{clock};
    std::unique_ptr<NcSimulator> machine;  // the first to go
};

constexpr const char* kProgram = "%\nO0001\nG01 X10\n%\n";

SimulatorOptions Punching(AutoPunch automatic = AutoPunch::Off) {
    SimulatorOptions o;
    o.punchProgram = kProgram;
    o.autoPunch = automatic;
    return o;
}

// More than a pty holds: a punch of it goes out only as the PC reads.
std::string LongProgram() {
    std::string text = "%\n";
    for (int i = 0; i < 40'000; ++i) text += "G01 X10\n";
    return text + "%\n";
}

TEST(NcSimulator, StoresEachProgramThePcSendsInAFileOfItsOwn) {
    Rig rig;
    SimulatorOptions o;
    o.speed = 4800;
    rig.Start(o);
    PcPort pc(rig.pty.slavePath);
    ASSERT_TRUE(pc.ok());
    ASSERT_TRUE(rig.log.WaitFor(SimEventKind::LineOpened));

    pc.SetSpeed(B9600);
    pc.Write(Cat({{0x12}, Nuls(100), {0xA5, 0x0A, 0x47, 0x30, 0x31, 0x0A, 0xA5, 0x0A}, Nuls(100), {0x14}}));
    const auto mismatch = rig.log.WaitFor(SimEventKind::LineMismatch);
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->message, "the PC set its port to 9600 bit/s; this NC's line runs at 4800 bit/s");
    const auto first = rig.log.WaitFor(SimEventKind::ProgramStored);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->file, rig.folder.path() / "RECV0001.NC");
    EXPECT_EQ(ReadFile(first->file), "%\r\nG01\r\n%\r\n");
    EXPECT_EQ(first->message, "stored " + first->file.string() +
                                  ": 8 bytes in 3 blocks; 1 byte with wrong parity, on block 2");

    pc.Write(Cat({{0x12}, PunchStream(kProgram), {0x14}}));
    const auto second = rig.log.WaitFor(SimEventKind::ProgramStored);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->file, rig.folder.path() / "RECV0002.NC");
    EXPECT_EQ(second->reception.parityErrors, 0u);

    pc.Close();
    EXPECT_TRUE(rig.log.WaitFor(SimEventKind::LineClosed));
    EXPECT_EQ(rig.log.Count(SimEventKind::LineMismatch), 1u);  // the port is looked at once an open
}

TEST(NcSimulator, PunchesOnRequestAtTheLinesPace) {
    struct Case {
        const char* what;
        int speed;
        bool pacing;
        bool followPcSpeed;
        std::string program;
        int pace;  // in bit/s; 0: as fast as the line takes the bytes
    };
    const Case cases[] = {
        {"paced", 300, true, false, kProgram, 300},
        {"at the PC's speed", 9600, true, true, kProgram, 1200},
        {"unpaced", 300, false, false, kProgram, 0},
        {"more than the line holds", 9600, false, false, LongProgram(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        auto o = Punching();
        o.speed = c.speed;
        o.pacing = c.pacing;
        o.followPcSpeed = c.followPcSpeed;
        o.punchProgram = c.program;
        rig.Start(o);
        PcPort pc(rig.pty.slavePath);
        ASSERT_TRUE(rig.log.WaitFor(SimEventKind::LineOpened));
        pc.SetSpeed(B1200);
        rig.machine->Punch();
        const auto started = rig.log.WaitFor(SimEventKind::PunchStarted);
        ASSERT_TRUE(started);
        // The punch goes into the line before the PC reads any of it, the long one as far as
        // the line takes it: then the machine waits for the line.
        ASSERT_TRUE(rig.clock.WaitUntilIdle());
        const auto expected = PunchStream(c.program);
        EXPECT_EQ(pc.Read(expected.size()), expected);
        const auto finished = rig.log.WaitFor(SimEventKind::PunchFinished);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->bytes, expected.size());

        const auto span = finished->at - started->at;
        if (c.pace == 0) {
            EXPECT_EQ(span, Clock::Duration::zero());
            continue;
        }
        // The last byte goes out once the line has carried the ones before it, not before.
        const auto bytes = static_cast<std::int64_t>(expected.size());
        EXPECT_GE(span * c.pace, (bytes - 1) * std::chrono::seconds(kBitsPerByte));
        EXPECT_LT(span * c.pace, bytes * std::chrono::seconds(kBitsPerByte));
    }
}

TEST(NcSimulator, APunchAskedForWhileTheLineIsClosedStartsWhenThePcOpensItInPlaceOfTheAutomaticOne) {
    Rig rig;
    rig.Start(Punching(AutoPunch::EachOpen));
    rig.machine->Punch();
    ASSERT_TRUE(rig.log.WaitFor(SimEventKind::PunchWaiting));
    PcPort pc(rig.pty.slavePath);
    const auto expected = PunchStream(kProgram);
    EXPECT_EQ(pc.Read(expected.size()), expected);
    const auto opened = rig.log.WaitFor(SimEventKind::LineOpened);
    const auto started = rig.log.WaitFor(SimEventKind::PunchStarted);
    ASSERT_TRUE(opened && started);
    EXPECT_EQ(started->at, opened->at);
    ASSERT_TRUE(rig.log.WaitFor(SimEventKind::PunchFinished));
    ASSERT_TRUE(rig.clock.WaitUntilIdle());
    EXPECT_EQ(rig.log.Count(SimEventKind::PunchStarted), 1u);
}

TEST(NcSimulator, ThePcClosingTheLineBreaksOffAPunchAndAReception) {
    Rig rig;
    auto o = Punching();
    o.punchProgram = LongProgram();  // the punch cannot end while the PC reads no more
    o.pacing = false;
    rig.Start(o);
    {
        PcPort pc(rig.pty.slavePath);
        ASSERT_TRUE(rig.log.WaitFor(SimEventKind::LineOpened));
        rig.machine->Punch();
        ASSERT_EQ(pc.Read(3).size(), 3u);
        pc.Write({0x12, 0xA5, 0x0A, 0x47});
        ASSERT_TRUE(rig.log.WaitFor(SimEventKind::ReceptionStarted));
    }
    const auto punch = rig.log.WaitFor(SimEventKind::PunchAborted);
    ASSERT_TRUE(punch);
    EXPECT_LT(punch->bytes, PunchStream(o.punchProgram).size());
    const auto reception = rig.log.WaitFor(SimEventKind::ReceptionAborted);
    ASSERT_TRUE(reception);
    EXPECT_EQ(reception->reception.bytes, 3u);
    EXPECT_TRUE(rig.log.WaitFor(SimEventKind::LineClosed));
    EXPECT_TRUE(fs::is_empty(rig.folder.path()));
}

TEST(NcSimulator, APunchAskedForWhileAProgramComesInIsLeftOutAndTheProgramStoredWhole) {
    Rig rig;
    rig.Start(Punching());
    PcPort pc(rig.pty.slavePath);
    ASSERT_TRUE(rig.log.WaitFor(SimEventKind::LineOpened));
    pc.Write(Cat({{0x12}, PunchStream(kProgram)}));
    ASSERT_TRUE(rig.log.WaitFor(SimEventKind::ReceptionStarted));
    rig.machine->Punch();
    const auto skipped = rig.log.WaitFor(SimEventKind::PunchSkipped);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->message, "the punch key does nothing while a program comes in");
    pc.Write({0x14});
    const auto stored = rig.log.WaitFor(SimEventKind::ProgramStored);
    ASSERT_TRUE(stored);
    EXPECT_EQ(ReadFile(stored->file), "%\r\nO0001\r\nG01 X10\r\n%");
    EXPECT_EQ(rig.log.Count(SimEventKind::PunchStarted), 0u);
}

TEST(NcSimulator, PunchesByItselfAfterItsDelayOnceOrOnEachOpenUnlessThePcSends) {
    struct Case {
        AutoPunch automatic;
        std::size_t punches;  // over the three opens
    };
    for (const auto c : {Case{AutoPunch::Once, 1}, Case{AutoPunch::EachOpen, 2}}) {
        SCOPED_TRACE(c.automatic == AutoPunch::Once ? "once" : "each open");
        Rig rig;
        auto o = Punching(c.automatic);
        o.punchDelay = 5s;  // on the test's clock: it passes without a wait
        const auto expected = PunchStream(kProgram);
        {
            // This PC sends as it opens the line: its program is there before the machine
            // first looks, well within the delay.
            PcPort pc(rig.pty.slavePath);
            pc.Write(Cat({{0x12}, expected, {0x14}}));
            rig.Start(o);
            ASSERT_TRUE(rig.log.WaitFor(SimEventKind::LineOpened));
            ASSERT_TRUE(rig.log.WaitFor(SimEventKind::ProgramStored));
            ASSERT_TRUE(rig.log.WaitFor(SimEventKind::PunchSkipped));
        }
        ASSERT_TRUE(rig.log.WaitFor(SimEventKind::LineClosed));
        {
            // This one listens, and gets the punch once the delay has passed; the one left out
            // was not the punch of Once.
            PcPort pc(rig.pty.slavePath);
            EXPECT_EQ(pc.Read(expected.size()), expected);
            const auto opened = rig.log.WaitFor(SimEventKind::LineOpened);
            const auto started = rig.log.WaitFor(SimEventKind::PunchStarted);
            ASSERT_TRUE(opened && started);
            EXPECT_EQ(started->at - opened->at, o.punchDelay);
        }
        ASSERT_TRUE(rig.log.WaitFor(SimEventKind::LineClosed));
        {
            // By the time the machine has nothing more to do on this open, each open has had its
            // punch, and Once no second one.
            PcPort pc(rig.pty.slavePath);
            ASSERT_TRUE(rig.log.WaitFor(SimEventKind::LineOpened));
            ASSERT_TRUE(rig.clock.WaitUntilIdle());
            EXPECT_EQ(rig.log.Count(SimEventKind::PunchFinished), c.punches);
        }
        ASSERT_TRUE(rig.log.WaitFor(SimEventKind::LineClosed));
        EXPECT_EQ(rig.log.Count(SimEventKind::PunchAborted), 0u);
    }
}

TEST(NcDemo, PunchesItsSampleToAReceptionAndStoresWhatItIsSent) {
    testing::TempDir folder;
    kald::testing::ManualClock clock{kald::testing::ManualClock::Idle::WaitsForAnotherThread};
    EventLog log(clock);
    DemoOptions options;
    options.storeFolder = folder.path() / "nc";
    options.clock = &clock;
    options.onEvent = log.Sink();
    const auto demo = StartDemoNc(options);
    EXPECT_EQ(demo->storeFolder, folder.path() / "nc");

    const auto sample = PunchStream(DemoSampleProgram());
    {
        PcPort pc(demo->comPath);
        ASSERT_TRUE(pc.ok());
        EXPECT_EQ(pc.Read(sample.size()), sample);
        const auto opened = log.WaitFor(SimEventKind::LineOpened);
        const auto started = log.WaitFor(SimEventKind::PunchStarted);
        ASSERT_TRUE(opened && started);
        EXPECT_EQ(started->at - opened->at, options.punchDelay);
    }
    ASSERT_TRUE(log.WaitFor(SimEventKind::LineClosed));
    {
        PcPort pc(demo->comPath);
        pc.Write(Cat({{0x12}, PunchStream("%\nG01\n%\n"), {0x14}}));
        const auto stored = log.WaitFor(SimEventKind::ProgramStored);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->file, folder.path() / "nc" / "RECV0001.NC");
        EXPECT_EQ(ReadFile(stored->file), "%\r\nG01\r\n%");
    }
}

}  // namespace
}  // namespace kald::ncsim
