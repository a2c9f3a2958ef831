#pragma once
// A TCP listener on a free port of the loopback address, for a test that plays a device server.

namespace kald::testing {

class LoopbackListener {
public:
    // backlog: the connections it queues before it accepts one. window: the receive buffer of
    // each connection it takes (0: the system's); a small one makes a peer that stops reading
    // soon take nothing more.
    explicit LoopbackListener(int backlog = 1, int window = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Fd() const { return fd_; }
    int Port() const { return port_; }
    // The next connection, waiting for it; -1 when none comes.
    int Accept() const;

private:
    int fd_;
    int port_ = 0;
};

// A window small enough that a peer that reads nothing soon takes nothing.
inline constexpr int kSmallWindow = 65536;

}  // namespace kald::testing
