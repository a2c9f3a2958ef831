#include "host/gensio_serial.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gensio/gensio.h>
#include <gensio/gensio_unix.h>
#include <gensio/selector.h>
#include <gensio/sergensio.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kald::host {

namespace {

using pc98::FlowControl;
using pc98::LineSettings;
using pc98::OpenFailure;
using pc98::ReceiveSink;
using pc98::SerialDevice;
using pc98::SerialOpenError;
namespace line_error = pc98::line_error;
using namespace std::chrono_literals;

// A server that has not answered by then is not going to.
constexpr auto kConnectTimeout = 5s;
constexpr auto kSettingsTimeout = 5s;
// As the local device's reader does: after data came, the line gathers a few milliseconds
// before it is looked at again, so the program is woken for a handful of bytes, not each one.
constexpr gensio_time kGather = {0, 4'000'000};
// Output gathers a millisecond before it goes out, so a send that hands over a byte at a time
// still leaves in runs, not one TCP segment a byte, while a fast one is not held up by it.
constexpr gensio_time kSendGather = {0, 1'000'000};
// With flow control, what output may run ahead of the line's speed: what the NC can still get
// after its DC3 (or CTS off), beside what the network holds just then.
constexpr double kPacedLead = 4;
// Over RFC 2217 with flow control, what may be on its way to the server's line beyond what the
// server has shown it took: the server answers a question only once it has read what came
// before it, and it stops reading while its line is stopped.
constexpr std::uint64_t kServerWindow = 32;
constexpr std::uint8_t kDc1 = 0x11;
constexpr std::uint8_t kDc3 = 0x13;
// What output goes out at most in one write; a run this long goes at once, without gathering.
constexpr std::size_t kRun = 4096;
// What the program can hand over before it waits: about what a serial device's queue holds.
constexpr int kQueue = 16384;
// What one read takes from the connection at most.
constexpr std::size_t kReadBuffer = 16384;
// A server switched off or cut from the network says nothing: the connection itself is asked.
// Output not acknowledged for kUnacknowledged ends the line, and so does an idle connection
// whose peer does not answer kProbes probes kProbeEvery apart after kIdle of silence.
constexpr int kUnacknowledgedMs = 25'000;
constexpr int kIdleS = 20;
constexpr int kProbeEveryS = 5;
constexpr int kProbes = 4;
// A server that the connection reached but that has not yet taken up RFC 2217 is asked again
// this often until the settings' time-out.
constexpr gensio_time kNegotiationRetry = {0, 50'000'000};
// A connection that does not close by then (a server that reads nothing) is dropped.
constexpr gensio_time kCloseLimit = {2, 0};

gensio_time GensioTime(std::chrono::nanoseconds d) {
    return {static_cast<std::int64_t>(d.count() / 1'000'000'000), static_cast<std::int32_t>(d.count() % 1'000'000'000)};
}

// gensio keeps state of its own for the event loop it first ran on, so there is one for the
// process, made when the first line is connected and kept to the end. It has a selector of
// its own, used by one line's thread at a time: gensio then needs no signal to wake other
// threads, and the loop can watch the line's pipe and wake-up beside the connection.
struct EventLoop {
    selector_s* selector = nullptr;
    gensio_os_funcs* os = nullptr;
    std::string failure;  // why there is none
    std::mutex inUse;     // held by the thread of the line that runs it
};

EventLoop& TheEventLoop() {
    static EventLoop* loop = [] {
        auto* l = new EventLoop;
        if (sel_alloc_selector_nothread(&l->selector) != 0) {
            l->failure = "the event loop cannot be made";
        } else if (int e = gensio_unix_funcs_alloc(l->selector, 0, &l->os); e != 0) {
            l->failure = gensio_err_to_str(e);
            l->os = nullptr;
        }
        return l;
    }();
    return *loop;
}

// The settings RFC 2217 carries that the server answers with its line's own, in the order they
// are asked for.
enum Setting { kBaud, kDataSize, kParity, kStopBits, kFlow, kSettings };

// What the kernel still holds of the output of a socket: not yet acknowledged by the peer.
std::optional<std::size_t> SocketBacklog(int fd) {
    int outq = 0;
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &outq) != 0) return std::nullopt;
    return static_cast<std::size_t>(std::max(outq, 0));
}

class GensioLine final : public SerialDevice {
public:
    explicit GensioLine(NetAddress address) : address_(std::move(address)), where_(address_.Where()) {}
    ~GensioLine() override { Close(); }
    GensioLine(const GensioLine&) = delete;
    GensioLine& operator=(const GensioLine&) = delete;

    // Starts the loop and waits for the connection; throws SerialOpenError.
    void Connect();

    // Configure only starts the settings: a connection still being made, and a server
    // answering them, are waited for in the program's one wait on SettingUp().
    bool Configure(const LineSettings& settings) override;
    int SettingUp() override;
    bool Settled() override;
    std::optional<bool> Dsr() override;
    void StartReceiving(ReceiveSink& sink) override;
    long TryWrite(const std::uint8_t* data, std::size_t n) override;
    int WriteFd() const override { return txIn_; }
    std::optional<std::size_t> OutputQueued() override;
    // The server's line carries the characters at its speed, far from here: what leaves this
    // end goes as fast as the network takes it, or with flow control at the line's pace,
    // which the program keeps to as well, so that little waits here when the NC stops it.
    bool Timed() const override { return false; }
    void Close() override;

private:
    struct SettingDone {
        GensioLine* line;
        Setting which;
    };

    SerialOpenError Failure(const std::string& why) const { return {OpenFailure::Other, where_ + ": " + why}; }
    // Runs the task on the loop's thread, which alone makes gensio calls.
    void Post(std::function<void()> task);
    // The same, returning once the task has run (or the loop has ended).
    void Run(std::function<void()> task);

    // The loop's thread.
    void Loop();
    bool SetUp(const std::string& loopFailure);
    void TearDown();
    void Opened(int err);
    void Answered(Setting which, int err, unsigned value);
    int Event(int event, int err, unsigned char* buf, gensiods* buflen);
    void Lost();
    void OutputReady();
    void TakeOutput();
    void SendPending();
    void CloseConnection();
    void Quit();
    void BeginSettings();
    // With mutex_ held: the program's thread is told that the state changed.
    void Changed();
    // With mutex_ held: the connection and its settings have been made, or have failed.
    bool SetUpEnded() const;
    void WatchSocket();
    void SendSettings();
    // Whether the NC, the server or CTS holds the line's output now.
    bool Held() const { return suspended_ || ncStopped_ || ctsOff_; }
    // The characters the line's pace lets go now.
    std::size_t PacedAllowance();
    // Asks the server a question whose answer shows it has read all output before it.
    void Probe();

    static void Timer(gensio_timer* timer, void* data);

    const NetAddress address_;
    const std::string where_;
    const bool rfc2217_ = address_.kind == NetAddress::Kind::Rfc2217;

    // Between the program's thread and the loop's.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::function<void()>> posted_;
    std::optional<std::string> openFailure_;  // set once the connection has been tried
    bool opened_ = false;
    int settingsLeft_ = 0;
    std::array<std::optional<unsigned>, kSettings> answers_{};
    std::array<unsigned, kSettings> wanted_{};
    bool configured_ = false;
    bool settingsLate_ = false;  // the server did not answer every setting in time
    int settled_ = -1;           // eventfd: the set-up has moved on
    bool loopEnded_ = false;
    std::atomic<bool> gone_{false};
    // Taken by TryWrite and not yet handed to the connection. The program's thread adds what
    // it wrote after the write; the loop takes off what the connection took, which may come
    // first, so the count can dip below zero for a moment.
    std::atomic<long> queued_{0};
    std::atomic<bool> modemLines_{false};
    std::atomic<bool> dsr_{false};
    // The connection's socket, for what the kernel still holds of the output.
    std::atomic<int> socket_{-1};
    // A server that tells when its line's transmitter is empty: once it has, output has left
    // only when it has said so again since the last of it was handed over.
    std::atomic<bool> reportsTransmitter_{false};
    std::atomic<bool> transmitterEmpty_{true};
    std::atomic<bool> refused2217_{false};
    std::atomic<bool> lostOutput_{false};  // the connection went with output still in it
    // Over RFC 2217 with flow control: output the server has not yet shown it has read.
    std::atomic<std::uint64_t> unshown_{0};
    std::atomic<std::size_t> closedLeft_{0};  // what the close threw away
    int wake_ = -1;   // eventfd: posted tasks wait
    int txIn_ = -1;   // the program's end of the output pipe
    int txOut_ = -1;  // the loop's end
    std::thread thread_;
    bool closed_ = false;  // the program's thread only

    // The loop's thread only.
    selector_s* selector_ = nullptr;
    gensio_os_funcs* os_ = nullptr;
    gensio* io_ = nullptr;
    sergensio* serial_ = nullptr;
    gensio_timer* connectTimer_ = nullptr;
    gensio_timer* readGather_ = nullptr;
    gensio_timer* sendGather_ = nullptr;
    gensio_timer* closeLimit_ = nullptr;
    gensio_timer* negotiation_ = nullptr;
    std::array<SettingDone, kSettings> settingDone_{};

    std::chrono::steady_clock::time_point negotiationEnd_{};
    bool watching_ = false;  // the wake-up and the pipe are the selector's
    ReceiveSink* sink_ = nullptr;
    std::vector<std::uint8_t> held_;  // received before there was a sink
    bool lostUnheard_ = false;
    std::vector<std::uint8_t> pending_;
    std::size_t pendingAt_ = 0;
    bool suspended_ = false;  // the server asked for a pause in output
    // With flow control the line carries the characters at the line's speed, as a UART does,
    // and holds them at the NC's DC3 (or CTS off) where the server passes that on: nothing
    // waits in the server to reach the NC at once when the line goes on.
    FlowControl flow_ = FlowControl::None;
    double charactersPerSecond_ = 0;
    double credit_ = 0;
    std::chrono::steady_clock::time_point creditAt_{};
    bool ncStopped_ = false;  // DC3 came, DC1 not yet
    bool ctsOff_ = false;
    gensio_timer* pace_ = nullptr;
    gensio_timer* settingsLimit_ = nullptr;
    std::uint64_t sentTotal_ = 0;    // output handed to the connection since the open
    std::uint64_t shownTaken_ = 0;   // of it, what the server has shown it read
    std::uint64_t probeMark_ = 0;    // what the question under way covers
    bool probing_ = false;           // a question is under way
    bool probes_ = false;            // the window is kept: RFC 2217 with flow control
    bool probesAnswered_ = true;     // the server answers them
    bool windowFull_ = false;        // output waits for the server's answer
    bool modemStateSeen_ = false;    // the server has told of its modem lines
    bool openHere_ = false;       // the connection is open
    bool settingsAsked_ = false;  // Configure has been called
    bool closing_ = false;
    bool quit_ = false;
};

void GensioLine::Connect() {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int fds[2];
    if (wake_ < 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw Failure(std::strerror(errno));
    txOut_ = fds[0];
    txIn_ = fds[1];
    // The pipe is the device's output queue: the program waits on it once it holds a run.
    (void)::fcntl(txIn_, F_SETPIPE_SZ, kQueue);
    settled_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (settled_ < 0) throw Failure(std::strerror(errno));
    thread_ = std::thread([this] { Loop(); });
}

void GensioLine::Changed() {
    changed_.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(settled_, &one, sizeof one);
}

bool GensioLine::SetUpEnded() const {
    if (openFailure_ || loopEnded_ || gone_) return true;
    return configured_ && opened_ && (settingsLeft_ == 0 || refused2217_ || settingsLate_);
}

int GensioLine::SettingUp() {
    std::uint64_t count;
    [[maybe_unused]] const auto n = ::read(settled_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    return SetUpEnded() ? -1 : settled_;
}

bool GensioLine::Settled() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return SetUpEnded(); });
    if (openFailure_) throw Failure(*openFailure_);
    if (refused2217_ || settingsLate_)
        throw Failure("the server did not answer the line's settings within " +
                      std::to_string(kSettingsTimeout.count()) +
                      " s (is it an RFC 2217 server? A raw TCP port is tcp://HOST:PORT)");
    if (gone_ || loopEnded_) throw Failure("the server closed the connection");
    // The server answers each setting with what its line now has.
    if (rfc2217_)
        for (int i = 0; i < kSettings; ++i)
            if (answers_[i] != wanted_[i]) return false;
    return true;
}

void GensioLine::Post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
}

void GensioLine::Run(std::function<void()> task) {
    auto done = std::make_shared<bool>(false);
    Post([this, task = std::move(task), done] {
        task();
        std::lock_guard lock(mutex_);
        *done = true;
        Changed();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return *done || loopEnded_; });
}

void GensioLine::Loop() {
    EventLoop& loop = TheEventLoop();
    {
        std::lock_guard use(loop.inUse);
        selector_ = loop.selector;
        os_ = loop.os;
        if (SetUp(loop.failure)) {
            while (!quit_) gensio_os_funcs_service(os_, nullptr);
        }
        TearDown();
    }
    std::lock_guard lock(mutex_);
    loopEnded_ = true;
    Changed();
}

bool GensioLine::SetUp(const std::string& loopFailure) {
    auto fail = [&](std::string why) {
        std::lock_guard lock(mutex_);
        openFailure_ = std::move(why);
        Changed();
        return false;
    };
    // The name is resolved here first so that a name that does not resolve is told in the
    // resolver's own words.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address_.port);
    if (int e = ::getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &found); e != 0)
        return fail(e == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(e));
    ::freeaddrinfo(found);

    if (!os_) return fail(loopFailure);
    connectTimer_ = gensio_os_funcs_alloc_timer(os_, Timer, this);
    readGather_ = gensio_os_funcs_alloc_timer(os_, Timer, this);
    sendGather_ = gensio_os_funcs_alloc_timer(os_, Timer, this);
    closeLimit_ = gensio_os_funcs_alloc_timer(os_, Timer, this);
    negotiation_ = gensio_os_funcs_alloc_timer(os_, Timer, this);
    pace_ = gensio_os_funcs_alloc_timer(os_, Timer, this);
    settingsLimit_ = gensio_os_funcs_alloc_timer(os_, Timer, this);
    if (!connectTimer_ || !readGather_ || !sendGather_ || !closeLimit_ || !negotiation_ || !pace_ || !settingsLimit_)
        return fail(gensio_err_to_str(GE_NOMEM));

    sel_set_fd_handlers(
        selector_, wake_, this,
        [](int fd, void* data) {
            std::uint64_t count;
            [[maybe_unused]] const auto n = ::read(fd, &count, sizeof count);
            auto* self = static_cast<GensioLine*>(data);
            std::vector<std::function<void()>> tasks;
            {
                std::lock_guard lock(self->mutex_);
                tasks.swap(self->posted_);
            }
            for (auto& task : tasks) task();
        },
        nullptr, nullptr, nullptr);
    sel_set_fd_read_handler(selector_, wake_, SEL_FD_HANDLER_ENABLED);
    watching_ = true;
    sel_set_fd_handlers(
        selector_, txOut_, this, [](int, void* data) { static_cast<GensioLine*>(data)->OutputReady(); }, nullptr,
        nullptr, nullptr);

    // The host is a name or an address with no comma in it: it stays one field of the string.
    std::string stack = "tcp(nodelay,readbuf=" + std::to_string(kReadBuffer) + ")," + address_.host + "," + port;
    if (rfc2217_) stack = "telnet(rfc2217)," + stack;
    auto event = [](gensio*, void* data, int ev, int err, unsigned char* buf, gensiods* buflen,
                    const char* const*) { return static_cast<GensioLine*>(data)->Event(ev, err, buf, buflen); };
    if (int e = str_to_gensio(stack.c_str(), os_, event, this, &io_); e != 0) return fail(gensio_err_to_str(e));
    if (int e = gensio_open(
            io_, [](gensio*, int err, void* data) { static_cast<GensioLine*>(data)->Opened(err); }, this);
        e != 0)
        return fail(gensio_err_to_str(e));
    gensio_time limit = GensioTime(kConnectTimeout);
    gensio_os_funcs_start_timer(os_, connectTimer_, &limit);
    return true;
}

void GensioLine::TearDown() {
    if (io_) gensio_free(io_);
    io_ = nullptr;
    if (!os_) return;
    if (watching_) {
        sel_clear_fd_handlers_norpt(selector_, wake_);
        sel_clear_fd_handlers_norpt(selector_, txOut_);
    }
    for (gensio_timer* t :
         {connectTimer_, readGather_, sendGather_, closeLimit_, negotiation_, pace_, settingsLimit_}) {
        if (!t) continue;
        gensio_os_funcs_stop_timer(os_, t);
        gensio_os_funcs_free_timer(os_, t);
    }
    os_ = nullptr;
    selector_ = nullptr;
}

void GensioLine::Timer(gensio_timer* timer, void* data) {
    auto* self = static_cast<GensioLine*>(data);
    if (timer == self->connectTimer_) {
        // gensio gives up on its own only when the system does, which takes minutes.
        {
            std::lock_guard lock(self->mutex_);
            self->openFailure_ = "no answer within " + std::to_string(kConnectTimeout.count()) + " s";
            self->Changed();
        }
        self->Quit();
    } else if (timer == self->readGather_) {
        if (self->io_ && !self->closing_) gensio_set_read_callback_enable(self->io_, true);
    } else if (timer == self->sendGather_) {
        self->TakeOutput();
        self->SendPending();
    } else if (timer == self->closeLimit_) {
        self->quit_ = true;
    } else if (timer == self->negotiation_) {
        self->SendSettings();
    } else if (timer == self->pace_) {
        self->SendPending();
    } else if (timer == self->settingsLimit_) {
        std::lock_guard lock(self->mutex_);
        self->settingsLate_ = true;
        self->Changed();
    }
}

void GensioLine::Opened(int err) {
    gensio_os_funcs_stop_timer(os_, connectTimer_);
    if (err) {
        {
            std::lock_guard lock(mutex_);
            if (!openFailure_) openFailure_ = gensio_err_to_str(err);
            Changed();
        }
        Quit();
        return;
    }
    serial_ = rfc2217_ ? gensio_to_sergensio(io_) : nullptr;
    WatchSocket();
    // The telnet side of the connection is answered only while reading; what comes before the
    // program listens is not part of any transfer and is dropped.
    gensio_set_read_callback_enable(io_, true);
    sel_set_fd_read_handler(selector_, txOut_, SEL_FD_HANDLER_ENABLED);
    {
        std::lock_guard lock(mutex_);
        opened_ = true;
        Changed();
    }
    openHere_ = true;
    if (settingsAsked_) BeginSettings();
}

void GensioLine::BeginSettings() {
    if (!rfc2217_) return;
    negotiationEnd_ = std::chrono::steady_clock::now() + kSettingsTimeout;
    gensio_time limit = GensioTime(kSettingsTimeout + 1s);
    gensio_os_funcs_start_timer(os_, settingsLimit_, &limit);
    SendSettings();
}

void GensioLine::WatchSocket() {
    // gensio does not hand out the connection's descriptor; the connection is known by its
    // two ends, the local port and the server's address, among the process's own sockets.
    std::string localPort;
    sockaddr_storage far{};
    gensiods farSize = 0;
    for (int depth = 0; depth < 4; ++depth) {
        char port[16] = "0";
        gensiods len = sizeof port;
        if (localPort.empty() && gensio_control(io_, depth, GENSIO_CONTROL_GET, GENSIO_CONTROL_LPORT, port, &len) == 0)
            localPort.assign(port, std::min<std::size_t>(len, sizeof port));
        gensiods size = sizeof far;
        if (farSize == 0 && gensio_control(io_, depth, GENSIO_CONTROL_GET, GENSIO_CONTROL_RADDR_BIN,
                                           reinterpret_cast<char*>(&far), &size) == 0)
            farSize = size;
    }
    if (localPort.empty() || farSize == 0) return;
    const int port = std::atoi(localPort.c_str());
    int fd = -1;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(fds)) {
            const int candidate = std::atoi(entry->d_name);
            if (entry->d_name[0] == '.' || candidate == ::dirfd(fds)) continue;
            sockaddr_storage near{}, peer{};
            socklen_t nearSize = sizeof near, peerSize = sizeof peer;
            if (::getsockname(candidate, reinterpret_cast<sockaddr*>(&near), &nearSize) != 0 ||
                ::getpeername(candidate, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
                continue;
            const int nearPort = near.ss_family == AF_INET6  ? ntohs(reinterpret_cast<sockaddr_in6&>(near).sin6_port)
                                 : near.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(near).sin_port)
                                                             : -1;
            if (nearPort == port && peerSize == farSize && std::memcmp(&peer, &far, peerSize) == 0) {
                fd = candidate;
                break;
            }
        }
        ::closedir(fds);
    }
    if (fd < 0) return;
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kIdleS, sizeof kIdleS);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kProbeEveryS, sizeof kProbeEveryS);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kProbes, sizeof kProbes);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedMs, sizeof kUnacknowledgedMs);
    socket_ = fd;
}

void GensioLine::Quit() {
    quit_ = true;
    // A connection being made cannot be closed the orderly way; freeing it ends it.
    if (io_) gensio_free(io_);
    io_ = nullptr;
}

int GensioLine::Event(int event, int err, unsigned char* buf, gensiods* buflen) {
    switch (event) {
    case GENSIO_EVENT_READ: {
        if (err) {
            Lost();
            return 0;
        }
        if (!*buflen) return 0;
        // Until the port listens, all is held, as a device's driver holds what comes in; then
        // the line is read no faster than the receive ring takes it: the server waits.
        const std::size_t room = sink_ ? sink_->Room() : static_cast<std::size_t>(-1);
        const gensiods offered = *buflen;
        gensiods taken = 0, kept = 0;
        const bool wasStopped = ncStopped_;
        while (taken < offered && kept < room) {
            const std::uint8_t c = buf[taken++];
            // The NC's DC3 and DC1 are the line's, not the data's, as a local device has them.
            if (flow_ == FlowControl::XonXoff && (c == kDc3 || c == kDc1)) ncStopped_ = c == kDc3;
            else buf[kept++] = c;
        }
        *buflen = taken;
        if (wasStopped && !ncStopped_) SendPending();
        if (!sink_) {
            held_.insert(held_.end(), buf, buf + kept);
            return 0;
        }
        if (kept) sink_->Received(buf, kept);
        // A full ring, or a run that came in little pieces: the line is looked at again in a
        // few milliseconds, so that the program is woken for a handful of bytes, not each.
        if (kept >= kRun && taken == offered && kept < room) return 0;
        gensio_set_read_callback_enable(io_, false);
        gensio_time gather = kGather;
        gensio_os_funcs_start_timer(os_, readGather_, &gather);
        return 0;
    }
    case GENSIO_EVENT_WRITE_READY:
        SendPending();
        return 0;
    case GENSIO_EVENT_SER_MODEMSTATE: {
        const unsigned state = *reinterpret_cast<unsigned*>(buf);
        // Over RFC 2217 a line without modem lines cannot be told from one with all of them
        // off: a server that reports every input line off has none as far as KALD goes, as a
        // local pseudo-terminal has none.
        constexpr unsigned kInputs =
            SERGENSIO_MODEMSTATE_CTS | SERGENSIO_MODEMSTATE_DSR | SERGENSIO_MODEMSTATE_RI | SERGENSIO_MODEMSTATE_CD;
        if (state & kInputs) modemLines_ = true;
        modemStateSeen_ = true;
        dsr_ = (state & SERGENSIO_MODEMSTATE_DSR) != 0;
        // The server holds its line at CTS off itself; output it is handed meanwhile would
        // reach the NC at once when CTS comes back, so it is held here too.
        const bool wasOff = ctsOff_;
        ctsOff_ = flow_ == FlowControl::RtsCts && modemLines_ && !(state & SERGENSIO_MODEMSTATE_CTS);
        if (wasOff && !ctsOff_) SendPending();
        return 0;
    }
    case GENSIO_EVENT_SER_LINESTATE: {
        const unsigned state = *reinterpret_cast<unsigned*>(buf);
        if (state & SERGENSIO_LINESTATE_XMIT_SHIFT_EMPTY) {
            reportsTransmitter_ = true;
            transmitterEmpty_ = true;
        }
        unsigned bits = 0;
        if (state & SERGENSIO_LINESTATE_OVERRUN_ERR) bits |= line_error::Overrun;
        if (state & SERGENSIO_LINESTATE_PARITY_ERR) bits |= line_error::Parity;
        if (state & SERGENSIO_LINESTATE_FRAMING_ERR) bits |= line_error::Framing;
        if (state & SERGENSIO_LINESTATE_BREAK) bits |= line_error::Break;
        if (bits && sink_) sink_->LineError(bits);
        return 0;
    }
    case GENSIO_EVENT_SEND_BREAK:
        // The server passes on a break that came in on its line.
        if (sink_) sink_->LineError(line_error::Break);
        return 0;
    case GENSIO_EVENT_SER_FLOW_STATE:
        suspended_ = *reinterpret_cast<int*>(buf) != 0;
        if (!suspended_) SendPending();
        return 0;
    default:
        return GE_NOTSUP;
    }
}

void GensioLine::Lost() {
    if (gone_) return;
    // A server that closes once the NC has had everything (its line hung up after the
    // program) took all the output: the line has gone, but nothing was lost with it.
    lostOutput_ = queued_ > 0 || pendingAt_ < pending_.size() || SocketBacklog(socket_).value_or(0) > 0;
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
        Changed();
    }
    if (io_) gensio_set_read_callback_enable(io_, false);
    if (sink_) sink_->LineError(line_error::Gone);
    else lostUnheard_ = true;
    pending_.clear();
    pendingAt_ = 0;
}

void GensioLine::OutputReady() {
    sel_set_fd_read_handler(selector_, txOut_, SEL_FD_HANDLER_DISABLED);
    int queued = 0;
    if (::ioctl(txOut_, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) >= kRun) {
        TakeOutput();
        SendPending();
        return;
    }
    gensio_time gather = kSendGather;
    gensio_os_funcs_start_timer(os_, sendGather_, &gather);
}

void GensioLine::TakeOutput() {
    if (pendingAt_ == pending_.size()) {
        pending_.clear();
        pendingAt_ = 0;
    }
    // All the pipe holds at once, straight into what is to go.
    const std::size_t at = pending_.size();
    pending_.resize(at + kQueue);
    const auto n = ::read(txOut_, pending_.data() + at, kQueue);
    pending_.resize(at + (n > 0 && !gone_ ? static_cast<std::size_t>(n) : 0));
}

void GensioLine::Probe() {
    if (probing_ || !serial_ || sentTotal_ == shownTaken_) return;
    probing_ = true;
    probeMark_ = sentTotal_;
    // A speed of 0 asks for the line's speed without setting it.
    auto done = [](sergensio*, int err, unsigned, void* data) {
        auto* self = static_cast<GensioLine*>(data);
        self->probing_ = false;
        if (err) self->probesAnswered_ = false;  // a server that does not answer: pace alone
        self->shownTaken_ = self->probeMark_;
        self->unshown_ = self->probesAnswered_ ? self->sentTotal_ - self->shownTaken_ : 0;
        self->SendPending();
    };
    if (sergensio_baud(serial_, 0, done, this) != 0) {
        probing_ = false;
        probesAnswered_ = false;
        unshown_ = 0;
    }
}

std::size_t GensioLine::PacedAllowance() {
    windowFull_ = false;
    if (flow_ == FlowControl::None) return static_cast<std::size_t>(-1);
    if (probes_ && probesAnswered_) {
        const std::uint64_t out = sentTotal_ - shownTaken_;
        if (out >= kServerWindow / 2) Probe();
        windowFull_ = out >= kServerWindow;
        if (windowFull_) return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - creditAt_).count();
    credit_ = std::min(kPacedLead, credit_ + std::max(elapsed, 0.0) * charactersPerSecond_);
    creditAt_ = now;
    return credit_ >= 1 ? static_cast<std::size_t>(credit_) : 0;
}

void GensioLine::SendPending() {
    bool connectionFull = false;
    while (io_ && !gone_ && !Held() && pendingAt_ < pending_.size()) {
        const std::size_t want = std::min(pending_.size() - pendingAt_, PacedAllowance());
        if (want == 0) break;
        gensiods put = 0;
        if (gensio_write(io_, &put, pending_.data() + pendingAt_, want, nullptr) != 0) {
            Lost();
            return;
        }
        if (put > 0) transmitterEmpty_ = false;
        pendingAt_ += put;
        queued_ -= static_cast<long>(put);
        if (flow_ != FlowControl::None) credit_ -= static_cast<double>(put);
        sentTotal_ += put;
        if (probes_ && probesAnswered_) unshown_ = sentTotal_ - shownTaken_;
        if (put < want) {
            connectionFull = true;
            break;
        }
    }
    const bool left = pendingAt_ < pending_.size();
    if (io_) gensio_set_write_callback_enable(io_, connectionFull && !gone_);
    if (left && !gone_ && !connectionFull && !Held() && !windowFull_ && flow_ != FlowControl::None) {
        // The pace holds the rest: woken when a few characters may go, not for each.
        const double wanted = std::min<double>(kPacedLead, static_cast<double>(pending_.size() - pendingAt_));
        const auto wait = std::chrono::nanoseconds(
            static_cast<long long>(std::ceil(std::max(wanted - credit_, 0.0) / charactersPerSecond_ * 1e9)));
        gensio_time t = GensioTime(wait);
        gensio_os_funcs_start_timer(os_, pace_, &t);
    }
    if ((left && !gone_) || closing_) return;
    // The last of the output is asked after too, so that the send knows when it has left.
    if (probes_ && probesAnswered_ && !gone_) Probe();
    sel_set_fd_read_handler(selector_, txOut_, SEL_FD_HANDLER_ENABLED);
}

void GensioLine::CloseConnection() {
    // The program has waited for its output to leave (OutputQueued); what is left now goes
    // with the connection, as it goes with a local device's close.
    closing_ = true;
    // What is thrown away here is what never left: in the pipe, here, in the connection.
    closedLeft_ = static_cast<std::size_t>(std::max(queued_.load(), 0L)) + SocketBacklog(socket_).value_or(0) +
                  static_cast<std::size_t>(unshown_.load());
    gensio_os_funcs_stop_timer(os_, sendGather_);
    gensio_os_funcs_stop_timer(os_, pace_);
    gensio_os_funcs_stop_timer(os_, readGather_);
    sel_set_fd_read_handler(selector_, txOut_, SEL_FD_HANDLER_DISABLED);
    pending_.clear();
    pendingAt_ = 0;
    if (!io_) {
        quit_ = true;
        return;
    }
    gensio_set_read_callback_enable(io_, false);
    gensio_set_write_callback_enable(io_, false);
    const int e = gensio_close(
        io_, [](gensio*, void* data) { static_cast<GensioLine*>(data)->quit_ = true; }, this);
    if (e != 0) {
        quit_ = true;
        return;
    }
    gensio_time limit = kCloseLimit;
    gensio_os_funcs_start_timer(os_, closeLimit_, &limit);
}

bool GensioLine::Configure(const LineSettings& s) {
    const int bits = 1 + s.dataBits + (s.parity == 'N' ? 0 : 1) + (s.stopBits >= 2 ? 2 : 1);
    unsigned parity = SERGENSIO_PARITY_NONE;
    if (s.parity == 'O') parity = SERGENSIO_PARITY_ODD;
    else if (s.parity == 'E') parity = SERGENSIO_PARITY_EVEN;
    else if (s.parity != 'N' && rfc2217_) return false;
    if ((s.speed <= 0 || s.dataBits < 5 || s.dataBits > 8) && rfc2217_) return false;
    const unsigned stopBits = s.stopBits >= 2 ? 2 : 1;
    // The server's line stops its own output at the NC's DC3 or CTS, as a local device does.
    const unsigned flow = s.flow == FlowControl::XonXoff ? SERGENSIO_FLOWCONTROL_XON_XOFF
                          : s.flow == FlowControl::RtsCts ? SERGENSIO_FLOWCONTROL_RTS_CTS
                                                          : SERGENSIO_FLOWCONTROL_NONE;
    const std::array<unsigned, kSettings> wanted = {static_cast<unsigned>(s.speed),
                                                    static_cast<unsigned>(s.dataBits), parity, stopBits, flow};
    {
        std::lock_guard lock(mutex_);
        // A raw TCP port carries bytes only; its server keeps the line as it is set up there.
        settingsLeft_ = rfc2217_ ? kSettings : 0;
        answers_ = {};
        wanted_ = wanted;
        configured_ = true;
        Changed();
    }
    const LineSettings settings = s;
    Post([this, settings, bits] {
        // What arrived before the port was opened is not part of the reception.
        held_.clear();
        flow_ = settings.flow;
        charactersPerSecond_ = static_cast<double>(std::max(settings.speed, 1)) / bits;
        credit_ = kPacedLead;
        creditAt_ = std::chrono::steady_clock::now();
        ncStopped_ = ctsOff_ = false;
        probes_ = rfc2217_ && settings.flow != FlowControl::None;
        settingsAsked_ = true;
        if (openHere_) BeginSettings();
    });
    return true;
}

void GensioLine::SendSettings() {
    if (!serial_ || gone_) return;
    // gensio's telnet counts the connection open once the server has said anything of RFC
    // 2217, its own offer included; the settings are taken only once it has agreed to the
    // client's. Until then they are refused here, and asked again shortly.
    auto done = [](sergensio*, int err, unsigned value, void* data) {
        auto* d = static_cast<SettingDone*>(data);
        d->line->Answered(d->which, err, value);
    };
    settingDone_[kBaud] = {this, kBaud};
    if (sergensio_baud(serial_, wanted_[kBaud], done, &settingDone_[kBaud]) != 0) {
        if (std::chrono::steady_clock::now() >= negotiationEnd_) {
            std::lock_guard lock(mutex_);
            refused2217_ = true;
            Changed();
            return;
        }
        gensio_time retry = kNegotiationRetry;
        gensio_os_funcs_start_timer(os_, negotiation_, &retry);
        return;
    }
    // Every modem line and line error the server can report, and when its transmitter has
    // emptied, which is when output has left; then the rest of the settings.
    sergensio_modemstate(serial_, SERGENSIO_MODEMSTATE_CTS_CHANGED | SERGENSIO_MODEMSTATE_DSR_CHANGED |
                                      SERGENSIO_MODEMSTATE_RI_CHANGED | SERGENSIO_MODEMSTATE_CD_CHANGED);
    sergensio_linestate(serial_, SERGENSIO_LINESTATE_OVERRUN_ERR | SERGENSIO_LINESTATE_PARITY_ERR |
                                     SERGENSIO_LINESTATE_FRAMING_ERR | SERGENSIO_LINESTATE_BREAK |
                                     SERGENSIO_LINESTATE_XMIT_SHIFT_EMPTY);
    using Call = int (*)(sergensio*, unsigned, sergensio_done, void*);
    constexpr std::array<Call, kSettings> calls = {nullptr, sergensio_datasize, sergensio_parity, sergensio_stopbits,
                                                   sergensio_flowcontrol};
    for (int i = kDataSize; i < kSettings; ++i) {
        settingDone_[i] = {this, static_cast<Setting>(i)};
        if (calls[i](serial_, wanted_[i], done, &settingDone_[i]) != 0) Answered(static_cast<Setting>(i), GE_NOTSUP, 0);
    }
    // DTR and RTS raised, as on a local line, unless the server has said its line has no
    // modem lines (a pseudo-terminal): such a server may not answer at all, and gensio then
    // takes its next answers, for up to 5 s, as the ones to these.
    if (!modemStateSeen_ || modemLines_) {
        sergensio_dtr(serial_, SERGENSIO_DTR_ON, nullptr, nullptr);
        sergensio_rts(serial_, SERGENSIO_RTS_ON, nullptr, nullptr);
    }
    // What the server's line held before is not part of any transfer.
    sergensio_flush(serial_, SERGENSIO_FLUSH_RCV_XMIT_BUFFERS);
}

void GensioLine::Answered(Setting which, int err, unsigned value) {
    std::lock_guard lock(mutex_);
    if (!err) answers_[which] = value;
    if (settingsLeft_ > 0 && --settingsLeft_ == 0) {
        gensio_os_funcs_stop_timer(os_, settingsLimit_);
        Changed();
    }
}

std::optional<bool> GensioLine::Dsr() {
    if (!rfc2217_ || !modemLines_) return std::nullopt;
    return dsr_.load();
}

void GensioLine::StartReceiving(ReceiveSink& sink) {
    Run([this, &sink] {
        sink_ = &sink;
        if (!held_.empty()) sink.Received(held_.data(), held_.size());
        held_ = {};
        if (lostUnheard_) sink.LineError(line_error::Gone);
    });
}

long GensioLine::TryWrite(const std::uint8_t* data, std::size_t n) {
    if (gone_ || txIn_ < 0) return -1;
    const auto put = ::write(txIn_, data, n);
    if (put >= 0) {
        queued_ += static_cast<long>(put);
        return static_cast<long>(put);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

std::optional<std::size_t> GensioLine::OutputQueued() {
    if (closed_) return closedLeft_.load();
    if (gone_) return lostOutput_ ? std::nullopt : std::optional<std::size_t>(0);
    std::size_t queued = static_cast<std::size_t>(std::max(queued_.load(), 0L));
    // Handed to the connection is not yet gone: the kernel holds what the server has not
    // acknowledged, and a server that tells of its transmitter holds what it has not sent.
    queued += SocketBacklog(socket_).value_or(0);
    queued += static_cast<std::size_t>(unshown_.load());
    if (queued == 0 && reportsTransmitter_ && !transmitterEmpty_) queued = 1;
    return queued;
}

void GensioLine::Close() {
    if (closed_) return;
    closed_ = true;
    closedLeft_ = static_cast<std::size_t>(std::max(queued_.load(), 0L));
    if (thread_.joinable()) {
        // A loop that has ended (a connection never made) takes no more tasks.
        Post([this] { CloseConnection(); });
        thread_.join();
    }
    for (int* fd : {&wake_, &txIn_, &txOut_, &settled_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace

std::unique_ptr<SerialDevice> ConnectNetworkLine(const NetAddress& address) {
    auto line = std::make_unique<GensioLine>(address);
    line->Connect();
    return line;
}

}  // namespace kald::host
