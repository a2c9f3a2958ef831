// A device server's raw TCP line against a listener of the test's own on the loopback address
// (the RFC 2217 side, against a real ser2net, is in tests/e2e/test_e2e_network.cpp).

#include "gensio/gensio_serial.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/collecting_sink.h"
#include "support/loopback.h"
#include "support/manual_clock.h"
#include "support/programs.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace kald::host {
namespace {

using namespace std::chrono_literals;
namespace line_error = pc98::line_error;

using Sink = testing::CollectingSink;
using testing::AllByteValues;

// The server's end: a listener on a free loopback port and the one connection it takes.
class Server {
public:
    Server() : listener_(1, testing::kSmallWindow) {}
    ~Server() { Hang(); }
    NetAddress Address() const { return {NetAddress::Kind::RawTcp, "127.0.0.1", listener_.Port()}; }
    void Accept() { peer_ = listener_.Accept(); }
    void Send(const std::string& bytes) const { ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    std::string Take(std::size_t count) const {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (got.size() < count && std::chrono::steady_clock::now() < until) {
            pollfd p{peer_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const auto n = ::read(peer_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // What has come to the server's socket that it has not read.
    std::size_t Unread() const {
        int n = 0;
        ::ioctl(peer_, FIONREAD, &n);
        return static_cast<std::size_t>(n);
    }
    // The line's own socket in this process: the one whose address is the peer's far end.
    int LineSocket() const {
        sockaddr_in far{};
        socklen_t size = sizeof far;
        ::getpeername(peer_, reinterpret_cast<sockaddr*>(&far), &size);
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::stoi(entry.path().filename().string());
            sockaddr_in near{};
            size = sizeof near;
            if (fd != peer_ && ::getsockname(fd, reinterpret_cast<sockaddr*>(&near), &size) == 0 &&
                near.sin_family == AF_INET && near.sin_port == far.sin_port)
                return fd;
        }
        return -1;
    }
    void Hang() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }

private:
    testing::LoopbackListener listener_;
    int peer_ = -1;
};

TEST(GensioSerialTest, ARawLineCarriesEveryByteBothWaysAndOneLineFollowsAnother) {
    Server server;
    // The second line runs on the event loop the first one leaves behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto line = ConnectNetworkLine(server.Address());
        server.Accept();
        EXPECT_TRUE(line->Configure({}));  // a raw line takes any settings: the server keeps its own
        EXPECT_TRUE(line->Settled());
        EXPECT_EQ(line->SettingUp(), -1);
        EXPECT_FALSE(line->Dsr().has_value());
        EXPECT_FALSE(line->Timed());
        Sink sink;
        line->StartReceiving(sink);

        const std::string bytes = AllByteValues();
        server.Send(bytes);
        EXPECT_EQ(sink.WaitForData(bytes.size()), bytes);
        std::string sent;
        for (int i = 0; i < 4; ++i) sent += bytes;
        std::size_t put = 0;
        while (put < sent.size()) {
            const long n = line->TryWrite(reinterpret_cast<const std::uint8_t*>(sent.data()) + put, sent.size() - put);
            ASSERT_GE(n, 0);
            put += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(server.Take(sent.size()), sent);
        // The count comes down once the connection has taken the output, which the server may
        // read before the line's thread has counted it.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (line->OutputQueued() != std::optional<std::size_t>(0) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(line->OutputQueued(), std::optional<std::size_t>(0));
        line->Close();
        server.Hang();
    }
}

TEST(GensioSerialTest, TheServerHangingUpIsTheLineGoneAndANameThatDoesNotResolveIsRefused) {
    Server server;
    auto line = ConnectNetworkLine(server.Address());
    server.Accept();
    Sink sink;
    line->StartReceiving(sink);
    server.Send("G01");
    server.Hang();
    EXPECT_NE(sink.WaitForError(line_error::Gone) & line_error::Gone, 0u);
    EXPECT_EQ(sink.WaitForData(3), "G01");
    const std::uint8_t b = 'X';
    EXPECT_EQ(line->TryWrite(&b, 1), -1);
    // Nothing of the output was in the connection when it went: none was lost with it.
    EXPECT_EQ(line->OutputQueued(), std::optional<std::size_t>(0));
    line->Close();

    try {
        // The open returns at once; what came of it is told once the line has settled.
        auto unknown = ConnectNetworkLine({NetAddress::Kind::Rfc2217, "no-such-host.invalid", 2217});
        EXPECT_TRUE(unknown->Configure({}));
        unknown->Settled();
        ADD_FAILURE() << "connected";
    } catch (const pc98::SerialOpenError& e) {
        EXPECT_EQ(e.detail.rfind("no-such-host.invalid:2217: ", 0), 0u) << e.detail;
        EXPECT_GT(e.detail.size(), std::string("no-such-host.invalid:2217: ").size());
    }
}

TEST(GensioSerialTest, OutputGoesAtTheLinesSpeedAndHasLeftOnlyOnceTheLineCanHaveCarriedIt) {
    // 9600 bit/s, 8N1: 960 characters a second. The line reads its time from the test's clock,
    // which moves only when the test says.
    testing::ManualClock clock;
    Server server;
    auto line = ConnectNetworkLine(server.Address(), &clock);
    server.Accept();
    pc98::LineSettings settings;
    settings.speed = 9600;
    ASSERT_TRUE(line->Configure(settings));
    ASSERT_TRUE(line->Settled());
    const std::string sent(1000, 'P');
    ASSERT_EQ(line->TryWrite(reinterpret_cast<const std::uint8_t*>(sent.data()), sent.size()), 1000);

    // With the clock standing still only the few characters the line may run ahead go; all of
    // it is still to leave.
    std::size_t got = server.Take(64).size();
    EXPECT_EQ(got, 64u);
    EXPECT_EQ(line->OutputQueued(), std::optional<std::size_t>(1000));
    // Every 50 ms the line carries 48: never more arrive than that allows.
    int steps = 0;
    while (got < sent.size() && steps < 100) {
        clock.Advance(50ms);
        ++steps;
        got += server.Take(std::min<std::size_t>(40, sent.size() - got)).size();
        EXPECT_LE(got, 64u + 48u * static_cast<std::size_t>(steps));
        EXPECT_GT(line->OutputQueued().value_or(0), 0u);
    }
    EXPECT_EQ(got, sent.size());
    EXPECT_GE(steps, 19) << "936 characters take 0.975 s of the line";
    // All handed over, and the server has it: the last of it is still on the server's line
    // until the line's speed can have carried it.
    EXPECT_GT(line->OutputQueued().value_or(0), 0u);
    clock.Advance(100ms);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (line->OutputQueued() != std::optional<std::size_t>(0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(line->OutputQueued(), std::optional<std::size_t>(0));
    line->Close();
}

TEST(GensioSerialTest, OutputHasLeftOnlyOnceTheServerHasItAndAVanishedServerIsFoundOut) {
    Server server;
    auto line = ConnectNetworkLine(server.Address());
    server.Accept();
    Sink sink;
    line->StartReceiving(sink);

    // A server that reads nothing: what the connection holds for it has not left.
    const std::string sent(16 << 20, 'N');
    std::size_t put = 0;
    for (auto idle = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - idle < 500ms;) {
        const long n = line->TryWrite(reinterpret_cast<const std::uint8_t*>(sent.data()) + put, sent.size() - put);
        ASSERT_GE(n, 0);
        if (n > 0) idle = std::chrono::steady_clock::now();
        put += static_cast<std::size_t>(n);
        pollfd p{line->WriteFd(), POLLOUT, 0};
        if (n == 0) ::poll(&p, 1, 50);
    }
    ASSERT_LT(put, sent.size()) << "the connection took all that nobody reads";
    std::optional<std::size_t> queued;
    for (int look = 0; look < 50 && queued != line->OutputQueued(); ++look) {
        queued = line->OutputQueued();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(*queued + server.Unread(), put);
    EXPECT_EQ(server.Take(put), sent.substr(0, put));
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (line->OutputQueued() != std::optional<std::size_t>(0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(line->OutputQueued(), std::optional<std::size_t>(0));

    // A server that vanishes says nothing: the connection gives up on one that does not
    // acknowledge output within 30 s, and on an idle one that does not answer within 60 s.
    const int fd = server.LineSocket();
    ASSERT_GE(fd, 0);
    auto option = [&](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    const int unacknowledged = option(IPPROTO_TCP, TCP_USER_TIMEOUT);
    EXPECT_GT(unacknowledged, 0);
    EXPECT_LE(unacknowledged, 30'000);
    EXPECT_LE(option(IPPROTO_TCP, TCP_KEEPIDLE) + option(IPPROTO_TCP, TCP_KEEPINTVL) * option(IPPROTO_TCP, TCP_KEEPCNT),
              60);
    line->Close();
}

}  // namespace
}  // namespace kald::host
