#include "services/com.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/charset.h"
#include "base/line_pace.h"
#include "services/await.h"
#include "pc98/pc98.h"

namespace kald {

namespace {

using namespace std::chrono_literals;

// A write whose device offers nothing to sleep on looks again after this long.
constexpr auto kWriteRetry = 10ms;
// After the output has left, the line stays up this long before it is given back, so that
// the NC has the last character before the modem lines drop.
constexpr auto kClosePause = 50ms;
// With flow control, the characters the device may hold that the NC's DC3 (or CTS) can no
// longer stop: what reaches the NC after it has said stop. Controls overrun at more than 10.
constexpr std::size_t kFlowQueue = 4;
// On a device that takes output faster than the line (a pseudo-terminal), how far the output
// may run ahead of the line's speed: at most one write of this many can cross the NC's DC3.
constexpr std::size_t kFlowLead = 4;
// How often the close looks at a queue that has not emptied, at most and at least.
constexpr auto kDrainLookMin = 5ms;
constexpr auto kDrainLookMax = 250ms;
constexpr int kProfileDsrTimeout = 1000;  // ms

// The even parity bit in bit 7 of a 7-bit character, as the tape code has it.
constexpr std::uint8_t WithEvenParity(std::uint8_t c) {
    const auto low = static_cast<std::uint8_t>(c & 0x7F);
    return std::popcount(low) % 2 == 0 ? low : static_cast<std::uint8_t>(low | 0x80);
}

// How long a character takes on the line: start bit, data bits, parity bit, stop bits.
std::chrono::nanoseconds CharacterTime(const LineSettings& line) {
    const int bits = 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + line.stopBits;
    return std::chrono::nanoseconds(1'000'000'000LL * bits / std::max(line.speed, 1));
}

// now + wait, or the clock's last moment when that lies beyond it: a limit however long is
// a deadline, never a sum that wraps into the past.
std::chrono::steady_clock::time_point Later(std::chrono::steady_clock::time_point now, std::chrono::milliseconds wait) {
    using Time = std::chrono::steady_clock::time_point;
    if (wait <= std::chrono::milliseconds::zero()) return now;
    const auto room = std::chrono::floor<std::chrono::milliseconds>(Time::max() - now);
    return wait >= room ? Time::max() : now + wait;
}

bool ProfileAcceptable(const ComOptions& o, std::string* why) {
    if (!IsLineSpeed(o.speed)) {
        *why = "the speed " + std::to_string(o.speed) + ", which is not a termios speed (" + kLineSpeedsText + ")";
        return false;
    }
    return true;
}

}  // namespace

Com::Com(pc98::Pc98& machine, ChannelTable& channels, StepBoundary& boundary, ErrorMechanism& errors,
         Reasons* reasons)
    : pc98_(machine),
      port_(machine.GetSerialPort()),
      channels_(channels),
      boundary_(boundary),
      errors_(errors),
      reasons_(reasons) {}

std::string Com::Port() const { return "COM1 (" + ForTerminal(devicePath_) + ")"; }

void Com::Refuse(int error, const std::string& why, const Site& site) {
    if (reasons_) reasons_->Note(why);
    errors_.RaiseError(error, site);
}

Com::~Com() { ClosePort(); }

bool Com::PortOpen() const { return port_.IsOpen(); }

void Com::ComOpen(int channel, std::string_view options, ChannelMode mode, const Site& site) {
    boundary_.Step([&] {
        std::string why;
        auto parsed = ParseComOptions(options, &why);
        // A machine's profile sets the line in place of the text: the UART can do whatever
        // the profile allows.
        if (parsed && profile_) {
            if (profile_->speed) parsed->speed = *profile_->speed;
            parsed->dataBits = profile_->dataBits;
            parsed->parity = profile_->parity;
            parsed->stopBitsTimes2 = 2 * profile_->stopBits;
            parsed->parityCheck = profile_->parity != 'N';
            parsed->dsrTimeout = profile_->dsr ? kProfileDsrTimeout : 0;
        }
        if (!parsed || !(profile_ ? ProfileAcceptable(*parsed, &why) : ComOptionsAcceptable(*parsed, &why)))
            Refuse(err::BadFileName, "the port's options \"" + SjisForTerminal(options) + "\": " + SjisForTerminal(why),
                   site);
        if (mode == ChannelMode::Closed) errors_.RaiseError(err::IllegalFunctionCall, site);
        if (!channels_.Valid(channel)) errors_.RaiseError(err::BadFileNumber, site);
        // There is one COM1: open on another channel counts as open here too.
        if (channels_.IsOpen(channel) || port_.IsOpen()) errors_.RaiseError(err::FileAlreadyOpen, site);

        pc98::LineSettings settings;
        settings.speed = parsed->speed;
        settings.dataBits = parsed->dataBits;
        settings.parity = parsed->parity;
        settings.stopBits = parsed->stopBitsTimes2 >= 3 ? 2 : 1;
        settings.parityCheck = parsed->parityCheck;
        if (profile_) settings.flow = profile_->flow;

        bool configured = false;
        try {
            txBuffer_.assign(static_cast<std::size_t>(parsed->txBufferSize), 0);
            // A line on a device server connects in the one wait: keys, STOP, signals and the
            // screen are served meanwhile.
            configured =
                port_.Open(devicePath_, settings, static_cast<std::size_t>(parsed->rxBufferSize), [this](int fd) {
                    pc98::WaitFor what;
                    what.readable = fd;
                    what.stopKey = true;
                    Await(pc98_, what);
                });
        } catch (const std::bad_alloc&) {
            txBuffer_ = {};
            errors_.RaiseError(err::OutOfMemory, site);
        } catch (const pc98::SerialOpenError& failure) {
            txBuffer_ = {};
            Refuse(err::DeviceUnavailable, Port() + ": " + ForTerminal(failure.detail), site);
        }
        if (!configured) {
            txBuffer_ = {};
            Refuse(err::BadFileName,
                   Port() + ": the device does not take the settings of \"" + SjisForTerminal(options) + "\"",
                   site);
        }

        options_ = *parsed;
        line_ = settings;
        discarded_ = 0;
        sevenBit_ = settings.dataBits == 7;
        txLen_ = 0;
        wrote_ = false;
        pace_ = LinePace(1e9 / static_cast<double>(CharacterTime(line_).count()), static_cast<double>(kFlowLead),
                         pc98_.GetClock().Now());
        written_ = carried_ = 0;
        holds_ = false;
        carriedAt_ = pc98_.GetClock().Now();
        heldByNc_ = false;
        channels_.Claim(channel, ChannelOwner::Port, mode, errors_, site);
        channel_ = channel;
        readable_ = mode == ChannelMode::Input;
        batchPos_ = batchLen_ = 0;
    });
}

void Com::CheckChannel(int channel, const Site& site) const {
    if (!port_.IsOpen() || channel != channel_ || channels_.Owner(channel) != ChannelOwner::Port)
        errors_.RaiseError(err::BadFileNumber, site);
}

bool Com::DsrReady(std::optional<TimePoint>& offSince, std::optional<TimePoint>& until, const Site& site) {
    // CTS and CD cannot be asked of every device here; a non-zero time-out of theirs counts
    // the line as on, which is what the NC's cable gives in practice. A line that has gone
    // away has no DSR to wait for; what it left in the ring is still read.
    if (options_.dsrTimeout == 0 || !port_.HasModemLines() || port_.Ring().Gone()) return true;
    if (port_.DsrOn()) {
        offSince.reset();
        // DSR may drop while the transfer waits: it is looked at again then.
        until = port_.NextDsrSample();
        return true;
    }
    const TimePoint now = pc98_.GetClock().Now();
    if (!offSince) offSince = now;
    const TimePoint limit = *offSince + std::chrono::milliseconds(options_.dsrTimeout);
    if (now > limit)
        Refuse(err::DeviceTimeout,
               Port() + ": DSR stayed off longer than " + std::to_string(options_.dsrTimeout) +
                   " ms (is the NC on, and its cable plugged in?)",
               site);
    until = std::min(limit + std::chrono::milliseconds(1), port_.NextDsrSample().value_or(limit));
    return false;
}

void Com::RaiseGone(const Site& site) {
    Refuse(err::DeviceIoError, Port() + ": the device went away", site);
}

std::optional<std::string> Com::Read(int channel, int n, std::optional<std::uint8_t> abandonKey, const Site& site) {
    return boundary_.Step([&]() -> std::optional<std::string> { return Take(channel, n, abandonKey, site); });
}

void Com::CheckReadable(int channel, int n, const Site& site) const {
    CheckChannel(channel, site);
    if (channels_.Mode(channel) == ChannelMode::Output) errors_.RaiseError(err::InputPastEnd, site);
    if (n < 1) errors_.RaiseError(err::IllegalFunctionCall, site);
}

std::optional<std::string> Com::Take(int channel, int n, std::optional<std::uint8_t> abandonKey, const Site& site) {
    CheckReadable(channel, n, site);
    std::string bytes;
    ReadWait wait;
    while (static_cast<int>(bytes.size()) < n) {
        if (!Fill(abandonKey, wait, site)) return std::nullopt;
        bytes.push_back(static_cast<char>(batch_[batchPos_++]));
    }
    return bytes;
}

bool Com::Fill(std::optional<std::uint8_t> abandonKey, ReadWait& wait, const Site& site) {
    pc98::ReceiveRing& ring = port_.Ring();
    for (;;) {
        // A line error or an overflow is told at the next read, whatever is waiting.
        if (ring.Faulted()) {
            pc98::RingFault fault = ring.TakeFault();
            if (whenLineFault_ && fault != pc98::RingFault::None)
                whenLineFault_(fault == pc98::RingFault::LineError ? err::DeviceIoError : err::CommBufferOverflow);
            if (fault == pc98::RingFault::LineError)
                Refuse(err::DeviceIoError,
                       Port() + ": a damaged character (overrun, framing error or break) came in", site);
            if (fault == pc98::RingFault::Overflow)
                Refuse(err::CommBufferOverflow,
                       Port() + ": more came in than the receive buffer of " +
                           std::to_string(options_.rxBufferSize) + " bytes holds",
                       site);
        }
        if (batchPos_ < batchLen_) return true;
        std::optional<TimePoint> until;
        const bool dsr = DsrReady(wait.dsrOffSince, until, site);
        if (dsr) {
            // What the line brought while the program was busy is not silence.
            if (!ring.HasData()) port_.LookForData();
            batchLen_ = ring.Take(batch_.data(), batch_.size());
            batchPos_ = 0;
            if (sevenBit_)
                for (std::size_t i = 0; i < batchLen_; ++i) batch_[i] = WithEvenParity(batch_[i]);
            if (batchLen_ != 0) continue;
            if (ring.Gone()) RaiseGone(site);
            // The line is silent.
            if (whenSilent_) whenSilent_();
            if (abandonKey && silenceLimit_) {
                const TimePoint now = pc98_.GetClock().Now();
                if (!wait.giveUpAt) wait.giveUpAt = Later(now, *silenceLimit_);
                if (now >= *wait.giveUpAt) return false;
                until = until ? std::min(*until, *wait.giveUpAt) : *wait.giveUpAt;
            }
        }
        pc98::WaitFor what;
        what.ready = [&] { return (dsr && ring.HasData()) || ring.Faulted() || ring.Gone(); };
        what.stopKey = true;
        // The key gives up the wait even behind other keys typed before it: whatever else
        // the operator typed meanwhile must not hold the line open.
        what.abandonKey = abandonKey;
        what.until = until;
        if (Await(pc98_, what) == pc98::WaitEnd::Abandoned) return false;
    }
}

std::string_view Com::TakeRun(std::uint8_t last) {
    const std::uint8_t* begin = batch_.data() + batchPos_;
    const std::size_t waiting = batchLen_ - batchPos_;
    const void* found = std::memchr(begin, last, waiting);
    const std::size_t n = found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - begin) + 1 : waiting;
    batchPos_ += n;
    return {reinterpret_cast<const char*>(begin), n};
}

bool Com::TakeReady(int channel, int n, char& byte) {
    if (n != 1 || channel != channel_ || !readable_ || batchPos_ >= batchLen_ || port_.Ring().Faulted())
        return false;
    byte = static_cast<char>(batch_[batchPos_++]);
    boundary_.StepDone();
    return true;
}

std::string Com::ComReadBytes(int channel, int n, const Site& site) {
    if (char b; TakeReady(channel, n, b)) return std::string(1, b);
    return *Read(channel, n, std::nullopt, site);
}

std::optional<std::string> Com::ComReadBytesUnlessKey(int channel, int n, std::uint8_t abandonKey,
                                                      const Site& site) {
    // Made where it is returned: a reception takes every byte through here.
    if (char b; TakeReady(channel, n, b)) return std::optional<std::string>(std::in_place, 1, b);
    return Read(channel, n, abandonKey, site);
}

std::optional<std::string_view> Com::ComReadRunUnlessKey(int channel, std::uint8_t last, std::uint8_t abandonKey,
                                                         const Site& site) {
    // The short way, as TakeReady's: bytes waiting and nothing to be told first.
    if (channel == channel_ && readable_ && batchPos_ < batchLen_ && !port_.Ring().Faulted()) {
        const std::string_view run = TakeRun(last);
        boundary_.StepDone();
        return run;
    }
    return boundary_.Step([&]() -> std::optional<std::string_view> {
        CheckReadable(channel, 1, site);
        ReadWait wait;
        if (!Fill(abandonKey, wait, site)) return std::nullopt;
        return TakeRun(last);
    });
}

void Com::HearBreak() {
    if (!pc98_.BreakRequested()) return;
    pc98::WaitFor look;
    look.stopKey = true;
    Await(pc98_, look);
}

void Com::ComWrite(int channel, std::string_view text, const Site& site) {
    boundary_.Step([&] {
        CheckChannel(channel, site);
        pc98::ReceiveRing& ring = port_.Ring();
        const std::uint8_t mask = sevenBit_ ? 0x7F : 0xFF;
        for (char c : text) {
            if (ring.Gone()) RaiseGone(site);
            HearBreak();
            if (txLen_ == txBuffer_.size()) Push(PushUntil::Room, site);
            txBuffer_[txLen_++] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) & mask);
        }
    });
}

std::size_t Com::FlowAllowance(TimePoint now, std::optional<TimePoint>& next) {
    if (line_.flow == FlowControl::None) return std::numeric_limits<std::size_t>::max();
    const auto character = CharacterTime(line_);
    if (port_.Timed()) {
        // The device carries the characters at the line's speed: its queue is kept short.
        const auto queued = port_.OutputQueued();
        if (!queued) return std::numeric_limits<std::size_t>::max();  // gone: the write says so
        if (*queued < kFlowQueue) return kFlowQueue - *queued;
        next = now + character * static_cast<long>(*queued - kFlowQueue / 2);
        return 0;
    }
    // Nothing carries them at the line's speed but this: at most kFlowLead ahead of it.
    if (const std::size_t allowed = pace_.Allowance(now); allowed > 0) return allowed;
    // Woken for a few characters at a time, not for each.
    next = pace_.When(std::min(kFlowLead, std::max<std::size_t>(txLen_, 1)), now);
    return 0;
}

bool Com::Carrying(TimePoint now, std::optional<std::size_t> queued) {
    if (queued.value_or(0) > 0) holds_ = true;
    const std::uint64_t carried = written_ - std::min<std::uint64_t>(written_, queued.value_or(0));
    if (carried != carried_ || (txLen_ == 0 && queued.value_or(0) == 0)) {
        carried_ = carried;
        carriedAt_ = now;
        Held(false);
        return true;
    }
    // Flow control holds a line that carries nothing while output waits: the NC said stop.
    if (line_.flow != FlowControl::None && now - carriedAt_ >= kHoldShown) Held(true);
    return false;
}

void Com::Held(bool held) {
    if (held == heldByNc_) return;
    heldByNc_ = held;
    if (whenHeld_) whenHeld_(held);
}

void Com::RaiseStalled(std::size_t left, const Site& site) {
    Refuse(err::DeviceTimeout,
           Port() + ": the device took no output for " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kOutputStall).count()) + " s; " +
               std::to_string(left) + " characters of the tape had not left it",
           site);
}

void Com::Push(PushUntil until, const Site& site) {
    pc98::ReceiveRing& ring = port_.Ring();
    std::optional<TimePoint> dsrOffSince;
    // Whether the device is full and the line carries nothing, on a line without flow
    // control: nothing but a fault holds such a line. A device that takes output ahead of its
    // line (a device server's connection) is full while the line still carries it.
    bool full = false;
    while (txLen_ > 0 && !(until == PushUntil::Room && txLen_ < txBuffer_.size())) {
        if (ring.Gone()) RaiseGone(site);
        HearBreak();
        std::optional<TimePoint> look;
        const bool dsr = DsrReady(dsrOffSince, look, site);
        bool deviceFull = false;
        if (dsr) {
            const std::size_t allowed = FlowAllowance(pc98_.GetClock().Now(), look);
            if (allowed > 0) {
                const long put = port_.TryWrite(txBuffer_.data(), std::min(txLen_, allowed));
                if (put < 0) RaiseGone(site);
                if (put > 0) {
                    full = false;
                    const auto n = static_cast<std::size_t>(put);
                    std::memmove(txBuffer_.data(), txBuffer_.data() + n, txLen_ - n);
                    txLen_ -= n;
                    pace_.Took(n, pc98_.GetClock().Now());
                    written_ += n;
                    wrote_ = true;
                    // Whether the device keeps output at all: one that never does passes it
                    // on as it takes it.
                    if (!holds_ && !port_.Timed() && port_.OutputQueued().value_or(0) > 0) holds_ = true;
                    continue;
                }
                deviceFull = true;
            }
        }
        const TimePoint now = pc98_.GetClock().Now();
        if (Carrying(now, port_.OutputQueued())) full = false;
        if (deviceFull && line_.flow == FlowControl::None) {
            if (full && now - carriedAt_ >= kOutputStall)
                RaiseStalled(txLen_ + port_.OutputQueued().value_or(0), site);
            full = true;
        }
        // DSR is off, the flow control holds the line, or the device's queue is full: sleep
        // until that changes. A line the NC has paused has no time-out: a drip feed waits for
        // the machine as long as it takes.
        pc98::WaitFor what;
        what.stopKey = true;
        what.ready = [] { return false; };
        if (deviceFull) {
            what.writable = port_.WriteFd();
            if (what.writable < 0) what.until = now + kWriteRetry;
            else if (full) what.until = carriedAt_ + kOutputStall;
        } else {
            what.until = look;
        }
        // A hold is told once it has lasted, whatever else ends the wait.
        if (line_.flow != FlowControl::None && !heldByNc_) {
            const TimePoint tell = carriedAt_ + kHoldShown;
            what.until = what.until ? std::min(*what.until, tell) : tell;
        }
        Await(pc98_, what);
    }
}

void Com::AwaitOutputLeft(const Site& site) {
    const auto character = CharacterTime(line_);
    std::optional<std::size_t> last;
    TimePoint moved{};
    for (;;) {
        const auto queued = port_.OutputQueued();
        if (!queued) {
            // A device that holds nothing once it has taken it (a pseudo-terminal) lost nothing
            // when its far end closed after all was taken: a control that ends the line once
            // it has stored the program.
            if (wrote_ && (port_.Timed() || holds_)) RaiseGone(site);
            return;
        }
        if (*queued == 0) {
            Held(false);
            return;
        }
        const TimePoint now = pc98_.GetClock().Now();
        Carrying(now, queued);
        if (queued != last) {
            last = queued;
            moved = now;
        } else if (line_.flow == FlowControl::None && now - moved >= kOutputStall) {
            RaiseStalled(*queued, site);
        }
        // Nothing polls when output leaves a device: look again about when it should have.
        auto wait = std::clamp<std::chrono::nanoseconds>(character * static_cast<long>(*queued), kDrainLookMin,
                                                         kDrainLookMax);
        pc98::WaitFor what;
        what.stopKey = true;
        what.ready = [] { return false; };
        what.until = now + wait;
        if (line_.flow != FlowControl::None && !heldByNc_) what.until = std::min(*what.until, carriedAt_ + kHoldShown);
        Await(pc98_, what);
    }
}

void Com::ComClose(const Site& site) {
    if (port_.IsOpen()) {
        if (port_.Ring().Gone() && txLen_ == 0 && !wrote_) {
            ClosePort();
            return;
        }
        Push(PushUntil::Empty, site);
        AwaitOutputLeft(site);
        pc98::WaitFor pause;
        pause.ready = [] { return false; };
        pause.until = pc98_.GetClock().Now() + kClosePause;
        Await(pc98_, pause);
    }
    ClosePort();
}

std::size_t Com::Unsent() {
    if (!port_.IsOpen()) return discarded_;
    return txLen_ + port_.OutputQueued().value_or(0);
}

void Com::ClosePort() {
    if (port_.IsOpen()) {
        std::size_t unsent = 0;
        port_.Close(&unsent);
        discarded_ = txLen_ + unsent;
    }
    port_.Close();
    txBuffer_ = {};
    txLen_ = 0;
    wrote_ = false;
    Held(false);
    batchPos_ = batchLen_ = 0;
    readable_ = false;
    if (channel_ != 0 && channels_.Owner(channel_) == ChannelOwner::Port) channels_.Release(channel_);
    channel_ = 0;
}

}  // namespace kald
