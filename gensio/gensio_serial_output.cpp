// Output: from the program's pipe to the connection, at the line's pace, and what of it has not
// yet left.

#include "gensio/gensio_serial_line.h"

namespace kald::host::gensio_line {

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

std::size_t GensioLine::PacedAllowance() {
    windowFull_ = false;
    if (probes_ && probesAnswered_) {
        const std::uint64_t out = sentTotal_ - shownTaken_;
        if (out >= kServerWindow / 2) Probe();
        windowFull_ = out >= kServerWindow;
        if (windowFull_) return 0;
    }
    // A line not yet set up has no speed to keep to.
    if (!paced_) return static_cast<std::size_t>(-1);
    return pace_.Allowance(clock_.Now());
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
        {
            std::lock_guard lock(handOver_);
            queued_ -= static_cast<long>(put);
            if (paced_) {
                pace_.Took(put, clock_.Now());
                wireClear_ = pace_.Clear().time_since_epoch().count();
            }
        }
        sentTotal_ += put;
        if (probes_ && probesAnswered_) unshown_ = sentTotal_ - shownTaken_;
        if (put < want) {
            connectionFull = true;
            break;
        }
    }
    const bool left = pendingAt_ < pending_.size();
    if (io_) gensio_set_write_callback_enable(io_, connectionFull && !gone_);
    if (left && !gone_ && !connectionFull && !Held() && !windowFull_ && paced_) {
        // The pace holds the rest: woken when a few characters may go, not for each.
        const double lead = flow_ == FlowControl::None ? kFreeLead : kPacedLead;
        const auto wanted = static_cast<std::size_t>(std::min<double>(lead, static_cast<double>(pending_.size() - pendingAt_)));
        const auto now = clock_.Now();
        gensio_time t = GensioTime(std::max<Clock::Duration>(pace_.When(wanted, now) - now, 1ms));
        gensio_os_funcs_start_timer(os_, paceTimer_, &t);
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
    closedLeft_ = static_cast<std::size_t>(std::max(queued_.load(), 0L)) + HandedOverLeft();
    gensio_os_funcs_stop_timer(os_, sendGather_);
    gensio_os_funcs_stop_timer(os_, paceTimer_);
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
    std::size_t queued = 0;
    {
        std::lock_guard lock(handOver_);
        queued = static_cast<std::size_t>(std::max(queued_.load(), 0L)) + HandedOverLeft();
    }
    if (queued == 0 && reportsTransmitter_ && !transmitterEmpty_) queued = 1;
    return queued;
}

std::size_t GensioLine::HandedOverLeft() {
    // Handed to the connection is not yet gone: the kernel holds what the server has not
    // acknowledged, and the server what it has not shown it read. Whatever the server holds,
    // its line carries it no faster than the line's speed: the last character can have left
    // it only once that speed has carried all handed over.
    const std::size_t inConnection = SocketBacklog(socket_).value_or(0) + static_cast<std::size_t>(unshown_.load());
    const std::size_t onLine = LinePace::Carrying(perSecond_, Clock::TimePoint(Clock::Duration(wireClear_.load())),
                                                  clock_.Now());
    return std::max(inConnection, onLine);
}

}  // namespace kald::host::gensio_line
