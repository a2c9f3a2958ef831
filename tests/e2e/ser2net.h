#pragma once
// A real serial device server for the tests: ser2net on the loopback address, serving one
// pseudo-terminal line over RFC 2217 and over raw TCP, with a configuration the test writes.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kald::e2e {

// A TCP port of the loopback address that nobody listens on just now.
int FreeLoopbackPort();
// Whether something listens on the loopback port (looked up without connecting to it).
bool Listening(int port);

class Ser2net {
public:
    // Where the binary is; nullopt when ser2net is not installed.
    static std::optional<std::filesystem::path> Binary();

    // Serves the line (a pseudo-terminal's slave) at 9600 bit/s, 8N1, its modem lines ignored;
    // returns once both ports listen. Throws std::runtime_error when it does not start.
    Ser2net(const std::filesystem::path& folder, const std::string& line);
    ~Ser2net() { Stop(); }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    std::string Rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port_); }
    std::string RawUrl() const { return "tcp://127.0.0.1:" + std::to_string(rawPort_); }
    // The server stops, as a device server switched off does; its connections close.
    void Stop();

private:
    pid_t pid_ = -1;
    int rfc2217Port_ = 0;
    int rawPort_ = 0;
};

// A second RFC 2217 server: pyserial's PortManager (tests/e2e/rfc2217_server.py, run by the
// system's python3) serving the line on a loopback port of its choosing.
class PortManagerServer {
public:
    // Whether /usr/bin/python3 has pyserial.
    static bool Available();
    // Serves the line; returns once it listens. Throws std::runtime_error when it does not.
    PortManagerServer(const std::filesystem::path& folder, const std::string& line);
    ~PortManagerServer();
    PortManagerServer(const PortManagerServer&) = delete;
    PortManagerServer& operator=(const PortManagerServer&) = delete;

    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace kald::e2e
