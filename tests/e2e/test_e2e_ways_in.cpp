// Every way into a transfer over every kind of line: the menu, kald send (with --com1, and with
// a machine profile's port) and kald receive, each over a pseudo-terminal, over RFC 2217 through
// a real ser2net and over raw TCP through it, carry the same bytes: the file stored is the
// program's text as the NC punched it, and what the simulated NC stores is what was sent.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"
#include "ser2net.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;

enum class WayIn { Menu, Send, SendByProfile, Receive };
enum class LineKind { Pty, Rfc2217, RawTcp };

std::string Name(WayIn way) {
    switch (way) {
    case WayIn::Menu: return "Menu";
    case WayIn::Send: return "Send";
    case WayIn::SendByProfile: return "SendByProfile";
    case WayIn::Receive: return "Receive";
    }
    return "?";
}

std::string Name(LineKind kind) {
    switch (kind) {
    case LineKind::Pty: return "Pty";
    case LineKind::Rfc2217: return "Rfc2217";
    case LineKind::RawTcp: return "RawTcp";
    }
    return "?";
}

void PrintTo(WayIn way, std::ostream* os) { *os << Name(way); }
void PrintTo(LineKind kind, std::ostream* os) { *os << Name(kind); }

// What the NC keeps of a program sent to it: the text without CR and spaces, each line ending
// CR LF.
std::string StoredByNc(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += "\r\n";
        else if (c != '\r' && c != ' ') out += c;
    }
    return out;
}

class WaysIn : public KaldFixture, public ::testing::WithParamInterface<std::tuple<WayIn, LineKind>> {
protected:
    void SetUp() override {
        if (std::get<LineKind>(GetParam()) != LineKind::Pty && !Ser2net::Binary())
            GTEST_SKIP() << "ser2net is not installed (Debian: apt-get install ser2net); skipped";
    }
};

TEST_P(WaysIn, CarryTheProgramsBytesUnchanged) {
    const auto [way, kind] = GetParam();
    std::string program = "%\r\nO0042 (WAYS IN)\r\n";
    for (int n = 1; n <= 60; ++n) program += "N" + std::to_string(n) + " G01 X" + std::to_string(n * 7 % 90) + ".5\r\n";
    program += "M30\r\n%\r\n";
    Write(File("O0042.NC"), program);
    const fs::path work = File("work");
    const fs::path store = File("nc");
    fs::create_directories(work);
    fs::create_directories(store);
    Write(work / "XFRCNF.CNF", "9600\r\n");

    // The speeds the line is asked for: the option text's own (the menu's, and a reception's
    // --speed), one the option text has not (a send's --speed), and a profile's highest; over
    // raw TCP the server keeps its 9600.
    const int speed = way == WayIn::Send ? 19200 : way == WayIn::SendByProfile ? 115200 : 9600;
    const bool punches = way == WayIn::Menu || way == WayIn::Receive;
    SessionOptions o;
    o.program = NCSIM_BINARY;
    o.args = {"--store", store.string(), "--no-pacing", "--speed", std::to_string(kind == LineKind::RawTcp ? 9600 : speed)};
    // The tape is punched (key p) once KALD listens: what the line held before it had emptied
    // its port is no part of the reception, however late a busy machine gets there.
    if (punches) o.args.insert(o.args.end(), {"--punch", File("O0042.NC").string()});
    KaldSession nc(o);
    const std::string line = NcsimLine(nc);
    ASSERT_FALSE(line.empty()) << nc.ScreenText();
    std::unique_ptr<Ser2net> server;
    std::string com1 = line;
    if (kind != LineKind::Pty) {
        server = std::make_unique<Ser2net>(folder_.path(), line);
        com1 = kind == LineKind::Rfc2217 ? server->Rfc2217Url() : server->RawUrl();
    }
    SessionOptions in;
    in.cwd = work;

    std::string received, stored;
    switch (way) {
    case WayIn::Menu: {
        auto& s = Start({"--com1", com1, "--no-mouse"}, in);
        ASSERT_NO_FATAL_FAILURE(BeginReception("R.NC", work / "R.NC"));
        nc.SendKeys("p");
        ASSERT_TRUE(nc.WaitForText("punched ")) << nc.ScreenText();
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        received = ReadFile(work / "R.NC");
        // The file just received goes back: the first in the dialog's list.
        s.SendKeys("2");
        const auto dialogOpen = [&] { return s.Cell(22, 70).chars == U"┛"; };
        ASSERT_TRUE(s.WaitUntil(dialogOpen)) << s.ScreenText();
        for (int attempt = 0; attempt < 10 && dialogOpen(); ++attempt) {
            s.SendKeys("\r");
            s.WaitUntil([&] { return !dialogOpen(); }, 1500ms);
        }
        ASSERT_TRUE(nc.WaitForText("stored ")) << nc.ScreenText() << s.ScreenText();
        ASSERT_TRUE(AtMenu()) << s.ScreenText();
        s.SendKeys("4");
        EXPECT_EQ(s.WaitForExit(), 0) << s.ScreenText();
        stored = ReadFile(store / "RECV0001.NC");
        EXPECT_EQ(stored, StoredByNc(received.substr(0, received.size() - 1)));
        break;
    }
    case WayIn::Send:
    case WayIn::SendByProfile: {
        std::vector<std::string> args = {"send", "--quiet", File("O0042.NC").string()};
        if (way == WayIn::Send) {
            args.insert(args.begin() + 1, {"--com1", com1, "--speed", std::to_string(speed)});
        } else {
            Write(work / "kald.toml", "[machine.lathe]\nport = \"" + com1 + "\"\nspeed = " + std::to_string(speed) + "\n");
            args.insert(args.begin() + 1, {"--machine", "lathe"});
        }
        auto& s = Start(args, in);
        ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText();
        ASSERT_TRUE(nc.WaitForText("stored ")) << nc.ScreenText();
        stored = ReadFile(store / "RECV0001.NC");
        EXPECT_EQ(stored, StoredByNc(program));
        break;
    }
    case WayIn::Receive: {
        auto& s = Start({"receive", "--com1", com1, "--speed", std::to_string(speed), "--quiet", "--timeout", "10",
                         "R.NC"},
                        in);
        // Its partial file is made once the port is emptied and listens.
        ASSERT_TRUE(s.WaitUntil([&] { return fs::exists(work / "R.NC.partial"); })) << s.ScreenText();
        nc.SendKeys("p");
        ASSERT_EQ(s.WaitForExit(), 0) << s.ScreenText() << nc.ScreenText();
        received = ReadFile(work / "R.NC");
        break;
    }
    }
    if (punches) EXPECT_EQ(received, StoredFromTape(program));
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayOverEveryLine, WaysIn,
    ::testing::Combine(::testing::Values(WayIn::Menu, WayIn::Send, WayIn::SendByProfile, WayIn::Receive),
                       ::testing::Values(LineKind::Pty, LineKind::Rfc2217, LineKind::RawTcp)),
    [](const auto& info) { return Name(std::get<WayIn>(info.param)) + "Over" + Name(std::get<LineKind>(info.param)); });

}  // namespace
}  // namespace kald::e2e
