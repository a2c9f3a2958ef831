// The machine's one wait.

#include <algorithm>
#include <atomic>

#include "pc98/pc98.h"

namespace kald::pc98 {

namespace {

void Earliest(std::optional<Clock::TimePoint>& deadline, std::optional<Clock::TimePoint> other) {
    if (other && (!deadline || *other < *deadline)) deadline = other;
}

}  // namespace

void Pc98::LookNow() {
    const Clock::TimePoint now = clock_.Now();
    Look(now, ReadCue::Look);
    nextLook_ = now + kLookInterval;
}

WaitEnd Pc98::Wait(const WaitFor& what) {
    ++waits_;
    const std::uint64_t seen = activity_;
    const bool onlyLooks = !terminal_ || terminal_->InputFd() < 0;
    const bool activity = what.activity || (!what.ready && !what.stopKey && !what.abandonKey && !what.until &&
                                            what.writable < 0 && what.readable < 0);
    // The line is read here, before anything is looked at: what the sleep ended on is taken
    // first, and its delivery, on this thread, has no sleep to wake.
    ReadCue serial = ReadCue::Due;
    for (;;) {
        const Clock::TimePoint now = clock_.Now();
        Look(now, serial);
        nextLook_ = now + kLookInterval;
        // From here on a serial reader thread that delivers must wake the sleep below: what
        // it delivers before the sleep is then seen by the condition anyway. The fence orders
        // this store before the condition's look at the ring, as Wake's fence orders the
        // reader's delivery before its look at sleeping_.
        sleeping_.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);

        WaitEnd end = WaitEnd::Ready;
        bool over = true;
        if (ending_) end = WaitEnd::Ending;
        else if (what.stopKey && breakRequested_) end = WaitEnd::Break;
        else if (what.abandonKey && keys_.TakeFirstChar(*what.abandonKey)) end = WaitEnd::Abandoned;
        else if (what.ready && what.ready()) end = WaitEnd::Ready;
        else if (activity && (activity_ != seen || onlyLooks)) end = WaitEnd::Ready;
        else if (what.until && now >= *what.until) end = WaitEnd::Deadline;
        else over = false;
        if (over) {
            sleeping_.store(false);
            return end;
        }

        std::optional<Clock::TimePoint> deadline = what.until;
        Earliest(deadline, RenderDue());
        if (beat_.due) Earliest(deadline, beat_.due());
        Watch fds[7];
        std::size_t n = 0;
        int wakeAt = -1, writableAt = -1, readableAt = -1, serialAt = -1;
        // The line read in this wait: its descriptor, or the moment it has gathered.
        const ReadWatch line = serial_.NextRead();
        Earliest(deadline, line.at);
        if (line.fd >= 0) {
            serialAt = static_cast<int>(n);
            fds[n++] = {.fd = line.fd, .input = true};
        }
        if (terminal_) {
            Earliest(deadline, terminal_->InputHeldUntil());
            if (terminal_->InputFd() >= 0) {
                fds[n++] = {.fd = terminal_->InputFd(), .input = true};
            } else {
                Earliest(deadline, now + kScriptedLook);
            }
            if (terminal_->OutputPending() && terminal_->OutputFd() >= 0)
                fds[n++] = {.fd = terminal_->OutputFd(), .output = true};
        }
        if (wake_ && serial_.WakesFromThread()) {
            wakeAt = static_cast<int>(n);
            fds[n++] = {.fd = wake_->Fd(), .input = true};
        }
        if (signals_ && signals_->Fd() >= 0) fds[n++] = {.fd = signals_->Fd(), .input = true};
        if (what.writable >= 0) {
            writableAt = static_cast<int>(n);
            fds[n++] = {.fd = what.writable, .output = true};
        }
        if (what.readable >= 0) {
            readableAt = static_cast<int>(n);
            fds[n++] = {.fd = what.readable, .input = true};
        }
        int ready = clock_.Sleep(fds, n, deadline);
        sleeping_.store(false);
        if (ready > 0 && wakeAt >= 0 && fds[wakeAt].ready) wake_->Clear();
        serial = ready > 0 && serialAt >= 0 && fds[serialAt].ready ? ReadCue::Readable : ReadCue::Due;
        const bool writable = ready > 0 && writableAt >= 0 && fds[writableAt].ready;
        const bool readable = ready > 0 && readableAt >= 0 && fds[readableAt].ready;
        if (writable || readable) {
            // What the line brought meanwhile is taken now, not one sleep later: a caller
            // that writes on and on (a drip feed) may not sleep again for a while.
            if (serial == ReadCue::Readable) serial_.Receive(clock_.Now(), serial);
            return writable ? WaitEnd::Writable : WaitEnd::Readable;
        }
    }
}

}  // namespace kald::pc98
