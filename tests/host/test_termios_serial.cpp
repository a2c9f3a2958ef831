#include "host/termios_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "host/eventfd_wake_up.h"
#include "curses/ncurses_terminal.h"
#include "host/serial_ports.h"
#include "pc98/pc98.h"
#include "support/collecting_sink.h"
#include "support/programs.h"
#include "tools/ncsim/pty.h"

namespace kald::host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The tests' one pseudo-terminal pair: the test plays the NC on the master, the slave is COM1.
struct Pty {
    ncsim::Pty pair = ncsim::OpenPty();
    int master = pair.master.get();
    std::string slave = pair.slavePath;

    void CloseMaster() {
        pair.master.reset();
        master = -1;
    }
    void Send(std::string_view bytes) const { ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // What the slave sent, once count bytes have come (or the wait gives up).
    std::string Take(std::size_t count) const {
        std::string got;
        auto until = std::chrono::steady_clock::now() + 5s;
        while (got.size() < count && std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    termios Settings() const {
        termios t{};
        tcgetattr(master, &t);  // on the master these are the slave's settings
        return t;
    }

};

using testing::CollectingSink;

LineSettings Line(int speed, int dataBits, char parity, int stopBits, bool parityCheck = false) {
    LineSettings s;
    s.speed = speed;
    s.dataBits = dataBits;
    s.parity = parity;
    s.stopBits = stopBits;
    s.parityCheck = parityCheck;
    return s;
}

// Every byte value, and the ones a line discipline would take for itself once more.
std::string EveryByte() { return testing::AllByteValues() + "\r\n\x11\x13\x03"; }

TEST(TermiosSerialTest, BytesPassUntouchedBothWays) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    TermiosSerialHost serialHost;
    auto device = serialHost.Open(pty.slave);
    ASSERT_TRUE(device->Configure(Line(9600, 8, 'N', 1)));
    EXPECT_EQ(device->Dsr(), std::nullopt);  // a pseudo-terminal has no modem lines
    CollectingSink sink(*device);
    device->StartReceiving(sink);

    const std::string all = EveryByte();
    pty.Send(all);
    EXPECT_EQ(sink.WaitForData(all.size()), all);

    std::size_t sent = 0;
    auto until = std::chrono::steady_clock::now() + 5s;
    while (sent < all.size() && std::chrono::steady_clock::now() < until) {
        long n = device->TryWrite(reinterpret_cast<const std::uint8_t*>(all.data()) + sent, all.size() - sent);
        ASSERT_GE(n, 0);
        sent += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(pty.Take(all.size()), all);
    device->Close();
    device->Close();
}

TEST(TermiosSerialTest, LineSettingsBecomeTermios) {
    const struct {
        LineSettings line;
        speed_t speed;
        tcflag_t size;
        bool parity, odd, twoStop, markedErrors;
    } cases[] = {
        {Line(9600, 8, 'N', 1), B9600, CS8, false, false, false, true},
        {Line(1200, 7, 'E', 2), B1200, CS7, true, false, true, false},
        {Line(75, 5, 'O', 2, true), B75, CS5, true, true, true, true},
        {Line(300, 6, 'E', 1, true), B300, CS6, true, false, false, true},
        {Line(115200, 8, 'N', 1), B115200, CS8, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.line.speed << " " << c.line.dataBits << c.line.parity << c.line.stopBits);
        // Start from a terminal as a login shell leaves it, flow control and all.
        termios t{};
        t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | IGNPAR;
        t.c_oflag = OPOST | ONLCR;
        t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
        t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
        ASSERT_TRUE(MakeLineTermios(c.line, t));
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.markedErrors);
        EXPECT_NE(t.c_iflag & PARMRK, 0u);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ISTRIP | ICRNL | IGNBRK | BRKINT | IGNPAR), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    }
    termios t{};
    EXPECT_FALSE(MakeLineTermios(Line(12345, 8, 'N', 1), t));
    EXPECT_FALSE(MakeLineTermios(Line(9600, 8, 'M', 1), t));
    EXPECT_FALSE(MakeLineTermios(Line(9600, 9, 'N', 1), t));
}

TEST(TermiosSerialTest, FlowControlIsTheKernelsOwn) {
    LineSettings rtsCts = Line(9600, 8, 'N', 1);
    rtsCts.flow = FlowControl::RtsCts;
    termios t{};
    ASSERT_TRUE(MakeLineTermios(rtsCts, t));
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);

    // On a pseudo-terminal too the kernel stops the output at DC3 and starts it at DC1, and
    // neither reaches the reader.
    Pty pty;
    TermiosSerialHost serialHost;
    auto device = serialHost.Open(pty.slave);
    LineSettings xon = Line(9600, 8, 'N', 1);
    xon.flow = FlowControl::XonXoff;
    ASSERT_TRUE(device->Configure(xon));
    EXPECT_NE(pty.Settings().c_iflag & IXON, 0u);
    EXPECT_FALSE(device->Timed());
    CollectingSink sink(*device);
    device->StartReceiving(sink);
    pty.Send("A\x13" "B");
    EXPECT_EQ(sink.WaitForData(2), "AB");
    const std::uint8_t byte = 'x';
    EXPECT_EQ(device->TryWrite(&byte, 1), 0) << "stopped";
    pollfd p{device->WriteFd(), POLLOUT, 0};
    EXPECT_EQ(poll(&p, 1, 50), 0) << "no room is offered while stopped";
    pty.Send("\x11");
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(device->TryWrite(&byte, 1), 1);
    EXPECT_EQ(pty.Take(1), "x");
    EXPECT_EQ(device->OutputQueued(), 0u);
    device->Close();
}

TEST(TermiosSerialTest, ConfigureTakesHoldOfTheLineAndCloseGivesItBack) {
    // A pseudo-terminal has no character format of its own; its speed and raw mode still show.
    for (const LineSettings& line : {Line(9600, 8, 'N', 1), Line(1200, 7, 'E', 2)}) {
        SCOPED_TRACE(line.speed);
        Pty pty;
        termios before = pty.Settings();
        TermiosSerialHost serialHost;
        auto device = serialHost.Open(pty.slave);
        ASSERT_TRUE(device->Configure(line));
        termios t = pty.Settings();
        EXPECT_EQ(cfgetospeed(&t), line.speed == 9600 ? B9600 : B1200);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_NE(t.c_iflag & PARMRK, 0u);

        device->Close();
        termios after = pty.Settings();
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
}

TEST(TermiosSerialTest, SettingsTermiosCannotExpressAreRefused) {
    Pty pty;
    TermiosSerialHost serialHost;
    auto device = serialHost.Open(pty.slave);
    EXPECT_FALSE(device->Configure(Line(12345, 8, 'N', 1)));
    EXPECT_TRUE(device->Configure(Line(9600, 8, 'N', 1)));
}

TEST(TermiosSerialTest, OnlyOneProgramHoldsTheLine) {
    Pty pty;
    TermiosSerialHost serialHost;
    auto first = serialHost.Open(pty.slave);
    try {
        serialHost.Open(pty.slave);
        ADD_FAILURE() << "second open succeeded";
    } catch (const SerialOpenError& e) {
        EXPECT_EQ(e.why, OpenFailure::Busy);
        EXPECT_NE(e.detail.find(pty.slave), std::string::npos);
    }
    first->Close();
    EXPECT_NO_THROW(serialHost.Open(pty.slave)->Close());
}

// A line's name kept from a closed pseudo-terminal can name KALD's own terminal by now: its
// keys must stay the program's, never be read as the line's.
TEST(TermiosSerialTest, ATerminalKaldRunsInIsNoLine) {
    Pty pty;
    const int slave = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    SystemClock clock;
    auto terminal = std::make_unique<NcursesTerminal>(clock, slave, slave, AmbiguousWidth::Narrow);
    const char* term = getenv("TERM");
    const std::string keptTerm = term ? term : "";
    ASSERT_EQ(setenv("TERM", "xterm", 1), 0);
    terminal->Start();
    if (term) setenv("TERM", keptTerm.c_str(), 1);
    else unsetenv("TERM");
    TermiosSerialHost serialHost;
    try {
        serialHost.Open(pty.slave)->Close();
        ADD_FAILURE() << "the program's terminal opened as a line";
    } catch (const SerialOpenError& e) {
        EXPECT_EQ(e.why, OpenFailure::Busy);
        EXPECT_NE(e.detail.find(pty.slave), std::string::npos) << e.detail;
    }
    terminal->Stop();
    // Given back, it is a line like any other.
    EXPECT_NO_THROW(serialHost.Open(pty.slave)->Close());
    close(slave);
}

TEST(TermiosSerialTest, OpenFailuresSayWhy) {
    const fs::path plainFile = fs::temp_directory_path() / ("kald-not-a-tty-" + std::to_string(getpid()));
    std::ofstream(plainFile) << "x";
    const struct {
        std::string path;
        OpenFailure why;
    } cases[] = {
        {"/nonexistent/ttyKALD0", OpenFailure::Missing},
        {"/dev/null", OpenFailure::NotSerial},
        {plainFile.string(), OpenFailure::NotSerial},
    };
    TermiosSerialHost serialHost;
    for (const auto& c : cases) {
        try {
            serialHost.Open(c.path);
            ADD_FAILURE() << c.path << " opened";
        } catch (const SerialOpenError& e) {
            EXPECT_EQ(e.why, c.why) << c.path;
            EXPECT_NE(e.detail.find(c.path), std::string::npos) << e.detail;
        }
    }
    fs::remove(plainFile);
}

// A line named by a link, as /dev/serial/by-id names it: each open goes where the link leads
// then, never to where it led before, and a link left dangling is refused as a missing device.
TEST(TermiosSerialTest, LinkIsFollowedAnewAtEachOpen) {
    const fs::path dir = fs::temp_directory_path() / ("kald-by-id-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path link = dir / "usb-NC-if00";
    TermiosSerialHost serialHost;
    Pty first, second;
    const auto reachesOnly = [&](const Pty& there, const Pty& notThere, char mark) {
        fs::remove(link);
        fs::create_symlink(there.slave, link);
        auto device = serialHost.Open(link.string());
        ASSERT_EQ(device->TryWrite(reinterpret_cast<const std::uint8_t*>(&mark), 1), 1);
        EXPECT_EQ(there.Take(1), std::string(1, mark));
        pollfd p{notThere.master, POLLIN, 0};
        (void)poll(&p, 1, 0);  // a master whose slave nobody holds polls as hung up, never readable
        EXPECT_EQ(p.revents & POLLIN, 0) << "the line went where the link led before";
        device->Close();
    };
    reachesOnly(first, second, 'a');
    reachesOnly(second, first, 'b');

    // Unplugged: the link stays, its device does not (a pseudo-terminal's own number would
    // be given again to whoever asks next, so the test leads it to a name that is nobody's).
    const std::string gone = (dir / "ttyUSB9").string();
    fs::remove(link);
    fs::create_symlink(gone, link);
    try {
        serialHost.Open(link.string());
        ADD_FAILURE() << "a dangling link opened";
    } catch (const SerialOpenError& e) {
        EXPECT_EQ(e.why, OpenFailure::Missing);
        EXPECT_NE(e.detail.find(link.string()), std::string::npos) << e.detail;
        EXPECT_NE(e.detail.find("a link to " + gone), std::string::npos) << e.detail;
    }
    fs::remove_all(dir);
}

TEST(TermiosSerialTest, LineThatGoesAwayIsReportedOnce) {
    Pty pty;
    TermiosSerialHost serialHost;
    auto device = serialHost.Open(pty.slave);
    ASSERT_TRUE(device->Configure(Line(9600, 8, 'N', 1)));
    CollectingSink sink(*device);
    device->StartReceiving(sink);
    pty.Send("AB");
    EXPECT_EQ(sink.WaitForData(2), "AB");

    pty.CloseMaster();
    EXPECT_NE(sink.WaitForError(line_error::Gone) & line_error::Gone, 0u);
    const std::uint8_t byte = 'x';
    EXPECT_EQ(device->TryWrite(&byte, 1), -1);
    device->Close();  // must not wait for output that can no longer leave
    EXPECT_EQ(sink.GoneReports(), 1) << "the reader has stopped by now: nothing more will come";
}

std::size_t ThreadsOfThisProcess() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The machine on the real line: its one wait reads the device.
struct MachineOnPty {
    Pty pty;
    SystemClock clock;
    EventFdWakeUp wake;
    TermiosSerialHost serialHost;
    pc98::Pc98 machine{clock, {.serial = &serialHost, .wake = &wake}};
    pc98::SerialPort& port = machine.GetSerialPort();

    // What the program takes from the ring, waiting in the machine's wait, until count bytes
    // have come (or the wait gives up).
    std::string Take(std::size_t count, std::size_t piece = 4096) {
        std::string got;
        const auto limit = clock.Now() + 5s;
        while (got.size() < count && clock.Now() < limit) {
            pc98::WaitFor what;
            what.ready = [&] { return port.Ring().HasData() || port.Ring().Faulted(); };
            what.until = limit;
            machine.Wait(what);
            std::uint8_t buffer[4096];
            const std::size_t n = port.Ring().Take(buffer, std::min(piece, sizeof buffer));
            got.append(reinterpret_cast<const char*>(buffer), n);
        }
        return got;
    }
};

TEST(TermiosSerialTest, TheMachinesWaitReadsTheLineWithNoThreadOfItsOwn) {
    MachineOnPty m;
    const std::size_t threads = ThreadsOfThisProcess();
    ASSERT_TRUE(m.port.Open(m.pty.slave, Line(9600, 8, 'N', 1), 4096));
    const std::string all = testing::AllByteValues();
    m.pty.Send(all);
    EXPECT_EQ(m.Take(all.size()), all);
    EXPECT_EQ(ThreadsOfThisProcess(), threads);
    EXPECT_FALSE(m.port.Ring().Faulted());

    m.pty.CloseMaster();
    const auto limit = m.clock.Now() + 5s;
    pc98::WaitFor gone;
    gone.ready = [&] { return m.port.Ring().Gone(); };
    gone.until = limit;
    m.machine.Wait(gone);
    EXPECT_TRUE(m.port.Ring().Gone());
    m.port.Close();
}

TEST(TermiosSerialTest, APseudoTerminalIsReadNoFasterThanTheRingTakesIt) {
    // Its far end waits while the ring is full: nothing overflows, nothing is lost, and the
    // line is read again once the program has made room.
    MachineOnPty m;
    ASSERT_TRUE(m.port.Open(m.pty.slave, Line(9600, 8, 'N', 1), 64));
    std::string sent;
    for (int i = 0; sent.size() < 3000; ++i) sent += "N" + std::to_string(i) + "G01X1.5\n";
    m.pty.Send(sent);
    EXPECT_EQ(m.Take(sent.size(), 7), sent);
    EXPECT_FALSE(m.port.Ring().Faulted()) << "an overflow was marked";
}

TEST(TermiosSerialTest, ASlowLineIsReadOnceItHasGathered) {
    // 8 characters every 10 ms, as a slow line's UART hands them on: read for each, the line
    // would wake the station 100 times a second.
    Pty pty;
    TermiosSerialHost serialHost;
    auto device = serialHost.Open(pty.slave);
    ASSERT_TRUE(device->Configure(Line(9600, 8, 'N', 1)));
    CollectingSink sink(*device);
    device->StartReceiving(sink);
    const std::string piece = "N10G01X";
    constexpr int kPieces = 40;
    const auto start = std::chrono::steady_clock::now();
    std::thread nc([&] {
        for (int i = 0; i < kPieces; ++i) {
            std::this_thread::sleep_until(start + i * 10ms);
            pty.Send(piece + "\n");
        }
    });
    const std::size_t total = kPieces * (piece.size() + 1);
    EXPECT_EQ(sink.WaitForData(total).size(), total);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    nc.join();
    // A delivery follows the last by the gathering time at least, however late the NC's
    // pieces come on a busy machine.
    EXPECT_LE(sink.Deliveries(), elapsed / 80ms + 1);
    device->Close();
}

// A transcript of what the decoder delivered: data as it is, errors as <bits>.
class TranscriptSink final : public ReceiveSink {
public:
    void Received(const std::uint8_t* data, std::size_t n) override {
        text.append(reinterpret_cast<const char*>(data), n);
    }
    void LineError(unsigned bits) override { text += "<" + std::to_string(bits) + ">"; }
    std::string text;
};

TEST(MarkDecoderTest, MarksBecomeErrorsInTheirPlaceWhereverAReadEnds) {
    using namespace std::string_literals;
    const struct {
        std::string raw;
        unsigned markBits;
        std::string delivered;
    } cases[] = {
        {"AB"s, line_error::Framing, "AB"s},
        {"A\xFF\xFF" "B"s, line_error::Framing, "A\xFF" "B"s},
        {"\xFF\xFF\xFF\xFF"s, line_error::Framing, "\xFF\xFF"s},
        {"A\xFF\x00\x00" "B"s, line_error::Framing, "A<4>B"s},
        {"A\xFF\x00" "xB"s, line_error::Framing, "A<2>xB"s},
        {"\xFF\x00\xFF" "C"s, line_error::Parity, "<8>\xFF" "C"s},
        {"\x00\xFF\x00\x00\x00"s, line_error::Framing, "\x00<4>\x00"s},
    };
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= c.raw.size(); ++cut) {
            SCOPED_TRACE(::testing::Message() << "case " << &c - cases << " cut at " << cut);
            MarkDecoder decoder(c.markBits);
            TranscriptSink sink;
            auto bytes = reinterpret_cast<const std::uint8_t*>(c.raw.data());
            decoder.Feed(bytes, cut, sink);
            decoder.Feed(bytes + cut, c.raw.size() - cut, sink);
            EXPECT_EQ(sink.text, c.delivered);
        }
    }
}

TEST(SerialPortsTest, ListsTheRealMachineWithoutFailing) {
    std::ostringstream out;
    PrintSerialPorts(out);
    EXPECT_FALSE(out.str().empty());
}

TEST(SerialPortsTest, ListsHardwarePortsWithDriverAndStableNames) {
    const fs::path root = fs::temp_directory_path() / ("kald-ports-" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path sys = root / "sys", tty = sys / "class/tty", dev = root / "dev", byId = dev / "serial/by-id";
    fs::create_directories(tty);
    fs::create_directories(byId);
    auto port = [&](const std::string& name, const fs::path& device, const std::string& type) {
        fs::create_directories(tty / name);
        fs::create_directories(device);
        fs::create_directory_symlink(device, tty / name / "device");
        if (!type.empty()) std::ofstream(tty / name / "type") << type << "\n";
        std::ofstream(dev / name) << "";
    };
    // A built-in UART behind the serial core's port and controller devices.
    const fs::path uart = sys / "devices/pnp0/00:00";
    port("ttyS0", uart / "00:00:0/00:00:0.0", "4");
    fs::create_symlink("../../../bus/pnp/drivers/serial", uart / "driver");
    fs::create_symlink("../../bus/serial-base/drivers/ctrl", uart / "00:00:0/driver");
    fs::create_symlink("../../bus/serial-base/drivers/port", uart / "00:00:0/00:00:0.0/driver");
    port("ttyS1", sys / "devices/platform/serial8250/s1", "0");  // no UART there
    port("ttyS10", sys / "devices/platform/serial8250/s10", "4");
    port("ttyS2", sys / "devices/platform/serial8250/s2", "4");
    const fs::path usb = sys / "devices/usb1/1-1/ttyUSB0";
    port("ttyUSB0", usb, "");
    fs::create_symlink("../../../../bus/usb-serial/drivers/ftdi_sio", usb / "driver");
    fs::create_directories(tty / "tty0");  // a virtual console: no device
    fs::create_symlink("../../ttyUSB0", byId / "usb-FTDI_FT232R_A1B2-if00-port0");

    auto ports = ListSerialPorts({tty, dev, byId});
    std::vector<std::string> names;
    for (const auto& p : ports) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ttyS0", "ttyS2", "ttyS10", "ttyUSB0"}));
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].driver, "serial");
    EXPECT_EQ(ports[0].path, (dev / "ttyS0").string());
    EXPECT_TRUE(ports[0].stableNames.empty());
    EXPECT_EQ(ports[3].driver, "ftdi_sio");
    EXPECT_EQ(ports[3].stableNames, (std::vector<std::string>{(byId / "usb-FTDI_FT232R_A1B2-if00-port0").string()}));

    std::ostringstream table;
    PrintSerialPorts(table, ports);
    EXPECT_NE(table.str().find("ftdi_sio"), std::string::npos);
    EXPECT_NE(table.str().find("usb-FTDI_FT232R_A1B2-if00-port0"), std::string::npos);

    std::ostringstream none;
    PrintSerialPorts(none, {});
    EXPECT_EQ(none.str(), "no serial devices found\n");
    fs::remove_all(root);
}

}  // namespace
}  // namespace kald::host
