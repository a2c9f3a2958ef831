#pragma once
// A web view connection's own reading and writing, apart from who holds it: the door, a thread
// that answers, or the event streams. Internal to web/.

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kald::web {

struct Connection {
    int fd = -1;
    std::string in;        // bytes received
    std::size_t used = 0;  // of in, those already read
    std::string out;       // answer bytes not yet written
    std::string remoteIp, localIp;
    int remotePort = -1, localPort = -1;
    std::chrono::steady_clock::time_point waitingSince;  // for its request's headers
    bool closeAfter = false;
    bool lingering = false;  // answered and half closed: what still comes is read and dropped
    std::size_t dropped = 0;
    bool stream = false;
    std::uint64_t shown = 0;

    ~Connection();
    // Whether the bytes not yet read hold a whole request line and headers.
    bool HeadIn() const;
};

std::string Address(const sockaddr_storage& ss, int* port);

// Writes all of both, in one call as long as the socket takes them; false when the client
// takes nothing for the stall time, or has gone.
bool WriteAll(int fd, std::string_view first, std::string_view second, std::chrono::milliseconds stall);

std::string Chunk(std::string_view payload);

// A connection as httplib reads and writes it while a request is answered: its head is already
// here; a body is read under the stall time; the answer is gathered and written whole.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(Connection& c, std::chrono::milliseconds stall) : c_(c), stall_(stall) {}

    bool is_readable() const override;
    bool is_writable() const override { return !failed_; }
    ssize_t read(char* ptr, std::size_t size) override;
    ssize_t write(const char* ptr, std::size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return c_.fd; }

    bool Flush();

private:
    bool Wait(short events) const;

    Connection& c_;
    std::chrono::milliseconds stall_;
    bool failed_ = false;
};

// A request read from, and its answer written to, memory.
class MemoryStream final : public httplib::Stream {
public:
    explicit MemoryStream(std::string request) : in_(std::move(request)) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, std::size_t size) override;
    ssize_t write(const char*, std::size_t size) override { return static_cast<ssize_t>(size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return -1; }

private:
    std::string in_;
    std::size_t at_ = 0;
};

}  // namespace kald::web
