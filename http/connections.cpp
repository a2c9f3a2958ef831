#include "http/connections.h"

#include "http/connection_io.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kald::web {

namespace {

using Clock = std::chrono::steady_clock;

// A request's line and headers that are longer than this are refused unread.
constexpr std::size_t kMostHead = 16 << 10;
// How long, and how much, a refused request's client may go on sending after its answer.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kMostDropped = 4 << 20;
// How long, in ms, a thread that has answered waits for the connection's next request before
// it hands the connection back to the door.
constexpr int kNextSoon = 2;
// An event stream says something at least this often, so that a proxy between keeps it open.
constexpr auto kStreamKeepAlive = std::chrono::seconds(25);
// An event stream whose client takes no more than this is let go: it reads nothing.
constexpr std::size_t kMostStreamBacklog = 1 << 20;

int Millis(Clock::duration d) {
    return static_cast<int>(std::clamp<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(d).count(), 0, 60'000));
}

thread_local Connection* answering = nullptr;

// Every run of a task at once, on the thread that accepts: a connection only joins the poll.
class AtOnce final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

}  // namespace

struct ConnectionServer::State {
    State(ConnectionServer& s, const ConnectionLimits& l, std::function<std::string()> e)
        : server(s), limits(l), event(std::move(e)) {}

    ConnectionServer& server;
    const ConnectionLimits limits;
    const std::function<std::string()> event;

    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> open{0};  // every connection, waiting, answered or streaming

    // The poll of the connections that wait for their request's headers.
    int doorPoll = -1, doorWake = -1;
    std::thread door;
    std::mutex doorMutex;
    std::vector<std::unique_ptr<Connection>> arriving;  // under doorMutex
    std::map<int, std::unique_ptr<Connection>> waiting;  // the door's thread's own

    // The requests in full, waiting for a worker.
    std::mutex workMutex;
    std::condition_variable workReady;
    std::deque<std::unique_ptr<Connection>> ready;
    std::vector<Connection*> working;  // under workMutex
    std::vector<std::thread> workers;

    // The event streams.
    int streamPoll = -1, streamWake = -1;
    std::thread streamer;
    mutable std::mutex streamMutex;
    std::vector<std::unique_ptr<Connection>> adopted;  // under streamMutex
    std::size_t streamPlaces = 0;                      // taken, streams included; under streamMutex
    std::atomic<std::uint64_t> version{0};

    static void Wake(int fd) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
    }
    static void Drain(int fd) {
        std::uint64_t count;
        [[maybe_unused]] const auto n = ::read(fd, &count, sizeof count);
    }

    void Admit(int fd) {
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // An answer's one write goes out at once rather than after the client's delayed ACK.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        sockaddr_storage ss{};
        socklen_t length = sizeof ss;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &length) == 0) c->remoteIp = Address(ss, &c->remotePort);
        length = sizeof ss;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &length) == 0) c->localIp = Address(ss, &c->localPort);
        c->waitingSince = Clock::now();
        ++open;
        ToDoor(std::move(c));
    }

    void ToDoor(std::unique_ptr<Connection> c) {
        {
            std::lock_guard lock(doorMutex);
            arriving.push_back(std::move(c));
        }
        Wake(doorWake);
    }

    void Close(std::unique_ptr<Connection> c) {
        c.reset();
        --open;
    }

    // A short answer from the door itself, to a request it will not pass on.
    void Refuse(std::unique_ptr<Connection> c, const char* status) {
        const std::string text = std::string("HTTP/1.1 ") + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        [[maybe_unused]] const auto n = ::send(c->fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        Close(std::move(c));
    }

    void DoorLoop() {
        std::vector<epoll_event> events(256);
        while (!stopping) {
            const auto now = Clock::now();
            auto next = now + std::chrono::seconds(1);
            for (auto it = waiting.begin(); it != waiting.end();) {
                Connection& c = *it->second;
                const bool begun = c.used < c.in.size();
                const auto due = c.waitingSince + (c.lingering ? kLinger : begun ? limits.head : limits.idle);
                if (due <= now) {
                    auto gone = std::move(it->second);
                    it = waiting.erase(it);
                    if (begun && !gone->lingering) Refuse(std::move(gone), "408 Request Timeout");
                    else Close(std::move(gone));
                    continue;
                }
                next = std::min(next, due);
                ++it;
            }
            const int n = ::epoll_wait(doorPoll, events.data(), static_cast<int>(events.size()), Millis(next - now));
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == doorWake) {
                    Drain(doorWake);
                    continue;
                }
                const auto found = waiting.find(fd);
                if (found != waiting.end()) Receive(found);
            }
            std::vector<std::unique_ptr<Connection>> come;
            {
                std::lock_guard lock(doorMutex);
                come.swap(arriving);
            }
            for (auto& c : come) Enter(std::move(c));
        }
        waiting.clear();
    }

    void Enter(std::unique_ptr<Connection> c) {
        if (!c->lingering && c->HeadIn()) return ToWork(std::move(c));
        if (open > limits.mostConnections) {
            // Full: the connection that has waited longest for its headers makes room.
            auto oldest = std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
                return a.second->waitingSince < b.second->waitingSince;
            });
            if (oldest == waiting.end() || oldest->second->waitingSince > c->waitingSince) return Close(std::move(c));
            auto gone = std::move(oldest->second);
            waiting.erase(oldest);
            Close(std::move(gone));
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = c->fd;
        if (::epoll_ctl(doorPoll, EPOLL_CTL_ADD, c->fd, &ev) != 0) return Close(std::move(c));
        const int fd = c->fd;
        waiting.emplace(fd, std::move(c));
    }

    void Receive(std::map<int, std::unique_ptr<Connection>>::iterator it) {
        Connection& c = *it->second;
        if (c.lingering) return Linger(it);
        if (c.used > 0) {
            c.in.erase(0, c.used);
            c.used = 0;
        }
        for (;;) {
            char buffer[8192];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.in.append(buffer, static_cast<std::size_t>(n));
                if (c.in.size() < kMostHead) continue;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            if (n >= 0 && c.HeadIn()) break;
            auto gone = std::move(it->second);
            ::epoll_ctl(doorPoll, EPOLL_CTL_DEL, gone->fd, nullptr);
            waiting.erase(it);
            if (n > 0) Refuse(std::move(gone), "431 Request Header Fields Too Large");
            else Close(std::move(gone));
            return;
        }
        if (!c.HeadIn()) return;
        auto whole = std::move(it->second);
        ::epoll_ctl(doorPoll, EPOLL_CTL_DEL, whole->fd, nullptr);
        waiting.erase(it);
        ToWork(std::move(whole));
    }

    void Linger(std::map<int, std::unique_ptr<Connection>>::iterator it) {
        Connection& c = *it->second;
        for (;;) {
            char buffer[16 << 10];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0 && (c.dropped += static_cast<std::size_t>(n)) < kMostDropped) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            break;
        }
        ::epoll_ctl(doorPoll, EPOLL_CTL_DEL, c.fd, nullptr);
        auto gone = std::move(it->second);
        waiting.erase(it);
        Close(std::move(gone));
    }

    void ToWork(std::unique_ptr<Connection> c) {
        {
            std::lock_guard lock(workMutex);
            ready.push_back(std::move(c));
        }
        workReady.notify_one();
    }

    void WorkLoop() {
        for (;;) {
            std::unique_ptr<Connection> c;
            {
                std::unique_lock lock(workMutex);
                workReady.wait(lock, [&] { return stopping || !ready.empty(); });
                if (ready.empty()) return;
                c = std::move(ready.front());
                ready.pop_front();
                working.push_back(c.get());
            }
            Answer(std::move(c));
        }
    }

    void Answer(std::unique_ptr<Connection> c) {
        answering = c.get();
        bool alive = true;
        do {
            ConnectionStream stream(*c, limits.stall);
            bool closed = false;
            const bool ok = server.AnswerOne(stream, stopping, closed);
            alive = stream.Flush() && ok && !closed && !c->closeAfter && !c->stream && !stopping;
        } while (alive && (c->HeadIn() || NextSoon(*c)));
        answering = nullptr;
        Unwork(c.get());
        if (c->stream) {
            if (!stopping) return Stream(std::move(c));
            ReleaseStreamPlace();
        }
        c->waitingSince = Clock::now();
        if (!alive && c->closeAfter && !stopping) {
            // A refusal's client may still be sending what was not read: closed at once, the
            // kernel would answer that with a reset, which can cost the client the refusal.
            ::shutdown(c->fd, SHUT_WR);
            c->lingering = true;
            return ToDoor(std::move(c));
        }
        if (!alive) return Close(std::move(c));
        // Kept alive: it waits for its next request at the door, holding no thread.
        c->in.erase(0, c->used);
        c->used = 0;
        ToDoor(std::move(c));
    }

    // A tool that polls sends its next request the moment it has its answer: one that comes
    // whole within a moment is answered on this thread, without a round through the door.
    static bool NextSoon(Connection& c) {
        c.in.erase(0, c.used);
        c.used = 0;
        pollfd p{c.fd, POLLIN, 0};
        if (::poll(&p, 1, kNextSoon) <= 0) return false;
        char buffer[8192];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) c.in.append(buffer, static_cast<std::size_t>(n));
        return c.HeadIn();
    }

    void Unwork(Connection* c) {
        std::lock_guard lock(workMutex);
        working.erase(std::find(working.begin(), working.end(), c));
    }

    // --- event streams ---

    void Stream(std::unique_ptr<Connection> c) {
        {
            std::lock_guard lock(streamMutex);
            adopted.push_back(std::move(c));
        }
        Wake(streamWake);
    }

    void ReleaseStreamPlace() {
        std::lock_guard lock(streamMutex);
        --streamPlaces;
    }

    struct Watcher {
        std::unique_ptr<Connection> c;
        std::string backlog;  // written as the socket takes it
        Clock::time_point lastWrite;
        bool writable = true;
    };

    void StreamLoop() {
        std::map<int, Watcher> streams;
        std::vector<epoll_event> events(256);
        auto drop = [&](std::map<int, Watcher>::iterator it) {
            ::epoll_ctl(streamPoll, EPOLL_CTL_DEL, it->first, nullptr);
            Close(std::move(it->second.c));
            streams.erase(it);
            ReleaseStreamPlace();
        };
        auto send = [&](Watcher& w, std::string_view more) {
            w.backlog.append(more);
            const ssize_t n = ::send(w.c->fd, w.backlog.data(), w.backlog.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            if (n > 0) w.backlog.erase(0, static_cast<std::size_t>(n));
            w.lastWrite = Clock::now();
            if (w.backlog.size() > kMostStreamBacklog) return false;
            const bool writable = w.backlog.empty();
            if (writable != w.writable) {
                w.writable = writable;
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLRDHUP | (writable ? 0u : static_cast<unsigned>(EPOLLOUT));
                ev.data.fd = w.c->fd;
                ::epoll_ctl(streamPoll, EPOLL_CTL_MOD, w.c->fd, &ev);
            }
            return true;
        };
        while (!stopping) {
            const auto now = Clock::now();
            auto next = now + kStreamKeepAlive;
            for (auto it = streams.begin(); it != streams.end();) {
                auto here = it++;
                Watcher& w = here->second;
                if (w.backlog.empty() && now - w.lastWrite >= kStreamKeepAlive && !send(w, Chunk(":\n\n"))) drop(here);
                else next = std::min(next, w.lastWrite + kStreamKeepAlive);
            }
            const int n = ::epoll_wait(streamPoll, events.data(), static_cast<int>(events.size()), Millis(next - now));
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == streamWake) {
                    Drain(streamWake);
                    continue;
                }
                const auto found = streams.find(fd);
                if (found == streams.end()) continue;
                // A page sends nothing on its stream: whatever comes is its going.
                if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) drop(found);
                else if ((events[i].events & EPOLLOUT) && !send(found->second, {})) drop(found);
            }
            std::vector<std::unique_ptr<Connection>> come;
            {
                std::lock_guard lock(streamMutex);
                come.swap(adopted);
            }
            for (auto& c : come) {
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLRDHUP;
                ev.data.fd = c->fd;
                if (::epoll_ctl(streamPoll, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
                    Close(std::move(c));
                    ReleaseStreamPlace();
                    continue;
                }
                const int fd = c->fd;
                streams.emplace(fd, Watcher{std::move(c), {}, Clock::now(), true});
            }
            // A burst of changes is shown once, as the lines are when the streams get to them;
            // a stream still writing an older event gets the newest when it is done.
            const std::uint64_t now_version = version;
            std::string text;
            for (auto it = streams.begin(); it != streams.end();) {
                auto here = it++;
                Watcher& w = here->second;
                if (w.c->shown == now_version || !w.backlog.empty()) continue;
                if (text.empty()) text = Chunk("event: lines\ndata: " + event() + "\n\n");
                w.c->shown = now_version;
                if (!send(w, text)) drop(here);
            }
        }
        // The server stops: each stream is ended as a stream ends, so that no page takes it
        // for a fault of the line.
        for (auto it = streams.begin(); it != streams.end();) {
            auto here = it++;
            [[maybe_unused]] const auto n = ::send(here->first, "0\r\n\r\n", 5, MSG_NOSIGNAL | MSG_DONTWAIT);
            drop(here);
        }
    }
};

ConnectionServer::ConnectionServer(const ConnectionLimits& limits, std::function<std::string()> event)
    : state_(std::make_unique<State>(*this, limits, std::move(event))) {
    new_task_queue = [] { return new AtOnce; };
    // Only SO_REUSEADDR, so that a second server on the same address is refused by the kernel
    // rather than handed half the requests.
    set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    set_tcp_nodelay(true);
    // The door keeps idle connections; what httplib is told only shapes its Keep-Alive header.
    set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(limits.idle).count());
    set_keep_alive_max_count(1000000);
    set_read_timeout(std::chrono::ceil<std::chrono::seconds>(limits.stall).count());
    set_write_timeout(std::chrono::ceil<std::chrono::seconds>(limits.stall).count());
}

ConnectionServer::~ConnectionServer() { Stop(); }

int ConnectionServer::Bind(const std::string& address, int port) {
    const int bound = port == 0 ? bind_to_any_port(address) : (bind_to_port(address, port) ? port : -1);
    if (bound < 0) return -1;
    // A burst of pages opened at once is not turned away by a short backlog.
    ::listen(svr_sock_, SOMAXCONN);
    State& s = *state_;
    s.doorPoll = ::epoll_create1(EPOLL_CLOEXEC);
    s.doorWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s.streamPoll = ::epoll_create1(EPOLL_CLOEXEC);
    s.streamWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (auto [poll, wake] : {std::pair{s.doorPoll, s.doorWake}, std::pair{s.streamPoll, s.streamWake}}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wake;
        ::epoll_ctl(poll, EPOLL_CTL_ADD, wake, &ev);
    }
    // httplib makes some tables of its own at its first request; one answered here, before any
    // thread that answers is started, makes them where every such thread sees them made.
    {
        MemoryStream warmUp("GET /- HTTP/1.1\r\n\r\n");
        bool closed = false;
        AnswerOne(warmUp, true, closed);
    }
    s.door = std::thread([&s] { s.DoorLoop(); });
    s.streamer = std::thread([&s] { s.StreamLoop(); });
    for (std::size_t i = 0; i < std::max<std::size_t>(1, s.limits.workers); ++i) s.workers.emplace_back([&s] { s.WorkLoop(); });
    return bound;
}

void ConnectionServer::Serve() { listen_after_bind(); }

void ConnectionServer::Stop() {
    State& s = *state_;
    if (!s.door.joinable()) return;
    s.stopping = true;
    {
        // The answers under way end at once rather than wait on their clients.
        std::lock_guard lock(s.workMutex);
        for (Connection* c : s.working) ::shutdown(c->fd, SHUT_RD);
    }
    s.workReady.notify_all();
    for (auto& worker : s.workers) worker.join();
    s.workers.clear();
    s.ready.clear();
    State::Wake(s.doorWake);
    State::Wake(s.streamWake);
    s.door.join();
    s.streamer.join();
    s.arriving.clear();
    s.adopted.clear();
    for (int fd : {s.doorPoll, s.doorWake, s.streamPoll, s.streamWake}) ::close(fd);
}

bool ConnectionServer::AnswerOne(httplib::Stream& stream, bool closeConnection, bool& closed) {
    return process_request(stream, closeConnection, closed, nullptr);
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
    if (state_->stopping) {
        ::close(sock);
        return false;
    }
    state_->Admit(sock);
    return true;
}

bool ConnectionServer::TakeStreamPlace() {
    State& s = *state_;
    std::lock_guard lock(s.streamMutex);
    if (s.streamPlaces >= s.limits.mostStreams) return false;
    ++s.streamPlaces;
    return true;
}

std::uint64_t ConnectionServer::StreamVersion() const { return state_->version; }

void ConnectionServer::Changed() {
    ++state_->version;
    State::Wake(state_->streamWake);
}

void ConnectionServer::CloseAfterAnswer() {
    if (answering) answering->closeAfter = true;
}

void ConnectionServer::BecomeStream(std::uint64_t shown) {
    if (!answering) return;
    answering->stream = true;
    answering->shown = shown;
}

}  // namespace kald::web
