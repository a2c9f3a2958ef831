// A device server's raw TCP line against a listener of the test's own on the loopback address
// (the RFC 2217 side, against a real ser2net, is in tests/e2e/test_e2e_network.cpp).

#include "host/gensio_serial.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/collecting_sink.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kald::host {
namespace {

using namespace std::chrono_literals;
namespace line_error = pc98::line_error;

using Sink = testing::CollectingSink;

// The server's end: a listener on a free loopback port and the one connection it takes.
class Server {
public:
    Server() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~Server() {
        Hang();
        ::close(listener_);
    }
    NetAddress Address() const { return {NetAddress::Kind::RawTcp, "127.0.0.1", port_}; }
    void Accept() { peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); }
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
    void Hang() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }

private:
    int listener_;
    int port_ = 0;
    int peer_ = -1;
};

std::string AllByteValues() {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    return all;
}

TEST(GensioSerialTest, ARawLineCarriesEveryByteBothWaysAndOneLineFollowsAnother) {
    Server server;
    // The second line runs on the event loop the first one leaves behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto line = ConnectNetworkLine(server.Address());
        server.Accept();
        EXPECT_TRUE(line->Configure({}));  // a raw line takes any settings: the server keeps its own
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
    EXPECT_FALSE(line->OutputQueued().has_value());
    line->Close();

    try {
        ConnectNetworkLine({NetAddress::Kind::Rfc2217, "no-such-host.invalid", 2217});
        ADD_FAILURE() << "connected";
    } catch (const pc98::SerialOpenError& e) {
        EXPECT_EQ(e.detail.rfind("no-such-host.invalid:2217: ", 0), 0u) << e.detail;
        EXPECT_GT(e.detail.size(), std::string("no-such-host.invalid:2217: ").size());
    }
}

}  // namespace
}  // namespace kald::host
