// The network line's own thread: the event loop, the connection made and lost, what comes in.

#include "gensio/gensio_serial_line.h"

namespace kald::host::gensio_line {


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
    paceTimer_ = gensio_os_funcs_alloc_timer(os_, Timer, this);
    settingsLimit_ = gensio_os_funcs_alloc_timer(os_, Timer, this);
    if (!connectTimer_ || !readGather_ || !sendGather_ || !closeLimit_ || !negotiation_ || !paceTimer_ || !settingsLimit_)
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
         {connectTimer_, readGather_, sendGather_, closeLimit_, negotiation_, paceTimer_, settingsLimit_}) {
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
    } else if (timer == self->paceTimer_) {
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
        if (flow_ != FlowControl::XonXoff) {
            taken = kept = std::min<gensiods>(offered, room);
        } else {
            while (taken < offered && kept < room) {
                const std::uint8_t c = buf[taken++];
                // The NC's DC3 and DC1 are the line's, not the data's, as a local device has them.
                if (c == kDc3 || c == kDc1) ncStopped_ = c == kDc3;
                else buf[kept++] = c;
            }
        }
        *buflen = taken;
        if (wasStopped && !ncStopped_) SendPending();
        if (!sink_) {
            held_.insert(held_.end(), buf, buf + kept);
            return 0;
        }
        if (kept) sink_->Received(buf, kept);
        // A run that came whole: more is waiting, and read at once.
        if (kept >= kRun && taken == offered && kept < room) return 0;
        // A full ring, or a run that came in little pieces: the line is looked at again in a
        // few milliseconds, so that the program is woken for a handful of bytes, not each;
        // while the line is busy, after a millisecond, or what piles up meanwhile would be
        // more than one read takes.
        const auto now = clock_.Now();
        recentBytes_ += kept;
        if (now - recentSince_ >= kGatherTime) {
            busy_ = recentBytes_ >= kBusyBytes;
            recentBytes_ = 0;
            recentSince_ = now;
        }
        gensio_set_read_callback_enable(io_, false);
        gensio_time gather = busy_ || kept == room ? kBusyGather : kGather;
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

void GensioLine::StartReceiving(ReceiveSink& sink) {
    Run([this, &sink] {
        sink_ = &sink;
        if (!held_.empty()) sink.Received(held_.data(), held_.size());
        held_ = {};
        if (lostUnheard_) sink.LineError(line_error::Gone);
    });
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

}  // namespace kald::host::gensio_line

namespace kald::host {

std::unique_ptr<pc98::SerialDevice> ConnectNetworkLine(const NetAddress& address, Clock* clock) {
    static SystemClock system;
    auto line = std::make_unique<gensio_line::GensioLine>(address, clock ? *clock : system);
    line->Connect();
    return line;
}

}  // namespace kald::host

extern "C" kald::pc98::SerialDevice* kald_gensio_line(const kald::host::NetAddress& address) {
    return kald::host::ConnectNetworkLine(address).release();
}
