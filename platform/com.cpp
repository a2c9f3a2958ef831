/*
 * Runs one serial port as a numbered channel of the program. Opening parses the option text,
 * configures the device and claims the channel last. Reads draw on the port's receive ring through
 * batch_, a small store that outlives the call, while writes hand the port one byte at a time.
 * Each sleep goes through Await, which leaves by exception on a break or the machine's end, and
 * refusals leave by exception too, so the code after them runs only when the transfer may go on.
 */
#include "platform/com.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/charset.h"
#include "platform/await.h"
#include "platform/machine/machine.h"

namespace kald {

namespace {

// A write whose device offers nothing to sleep on looks again after this long.
constexpr auto kWriteRetry = std::chrono::milliseconds(10);

}  // namespace

Com::Com(machine::Machine& machine, ChannelTable& channels, StepBoundary& boundary, ErrorMechanism& errors,
         Reasons* reasons)
    : machine_(machine),
      port_(machine.GetSerialPort()),
      channels_(channels),
      boundary_(boundary),
      errors_(errors),
      reasons_(reasons) {}

std::string Com::Port() const { return "COM1 (" + ForTerminal(devicePath_) + ")"; }

// The reason is noted first because RaiseError throws. Callers rely on this never returning.
// Without a Reasons object only the error number is told.
void Com::Refuse(int error, const std::string& why, const Site& site) {
    if (reasons_) reasons_->Note(why);
    errors_.RaiseError(error, site);
}

// If the port is still open, closing it gives the channel back, so the channel table must outlive
// this object.
Com::~Com() { ClosePort(); }

bool Com::PortOpen() const { return port_.IsOpen(); }

// The checks run in a fixed order, and the first to fail decides the error: option text, mode,
// channel number, then whether the channel or the port is in use. A bad option text therefore wins
// over a bad channel number.
void Com::ComOpen(int channel, std::string_view options, ChannelMode mode, const Site& site) {
    boundary_.Step([&] {
        std::string why;
        auto parsed = ParseComOptions(options, &why);
        if (!parsed || !ComOptionsAcceptable(*parsed, &why))
            Refuse(err::BadFileName, "the port's options \"" + SjisForTerminal(options) + "\": " + SjisForTerminal(why),
                   site);
        if (mode == ChannelMode::Closed) errors_.RaiseError(err::IllegalFunctionCall, site);
        if (!channels_.Valid(channel)) errors_.RaiseError(err::BadFileNumber, site);
        // There is one COM1: open on another channel counts as open here too.
        if (channels_.IsOpen(channel) || port_.IsOpen()) errors_.RaiseError(err::FileAlreadyOpen, site);

        machine::LineSettings settings;
        settings.speed = parsed->speed;
        settings.dataBits = parsed->dataBits;
        settings.parity = parsed->parity;
        // The option counts half stop bits: 2 gives one stop bit, while 3 (one and a half) and 4
        // both give two.
        settings.stopBits = parsed->stopBitsTimes2 >= 3 ? 2 : 1;
        settings.parityCheck = parsed->parityCheck;

        bool configured = false;
        // Both buffer sizes come from the option text, so either allocation may fail; one handler
        // turns that into the program's out-of-memory error.
        try {
            txBuffer_.assign(static_cast<std::size_t>(parsed->txBufferSize), 0);
            configured = port_.Open(devicePath_, settings, static_cast<std::size_t>(parsed->rxBufferSize));
        } catch (const std::bad_alloc&) {
            txBuffer_ = {};
            errors_.RaiseError(err::OutOfMemory, site);
        } catch (const machine::SerialOpenError& failure) {
            txBuffer_ = {};
            Refuse(err::DeviceUnavailable, Port() + ": " + ForTerminal(failure.detail), site);
        }
        if (!configured) {
            txBuffer_ = {};
            Refuse(err::BadFileName,
                   Port() + ": the device does not take the settings of \"" + SjisForTerminal(options) + "\"",
                   site);
        }

        // Nothing is claimed until the device is open, so a refusal above leaves the channel free.
        // The options are kept because later transfers need the DSR time-out and the buffer size
        // from them.
        options_ = *parsed;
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

// True lets the transfer go on; false asks the caller to sleep until the given time and call
// again. The caller keeps offSince between calls, and DSR coming back clears it, so only an
// unbroken absence counts towards the time-out.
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
    const TimePoint now = machine_.GetClock().Now();
    if (!offSince) offSince = now;
    const TimePoint limit = *offSince + std::chrono::milliseconds(options_.dsrTimeout);
    if (now > limit)
        Refuse(err::DeviceTimeout,
               Port() + ": DSR stayed off longer than " + std::to_string(options_.dsrTimeout) +
                   " ms (is the NC on, and its cable plugged in?)",
               site);
    // The extra millisecond matches the strict comparison above. With a time-out of 1000 ms and
    // DSR first seen off at 0, a look at 1000 still waits and one at 1001 raises. An earlier DSR
    // sample shortens the sleep.
    until = std::min(limit + std::chrono::milliseconds(1), port_.NextDsrSample().value_or(limit));
    return false;
}

void Com::RaiseGone(const Site& site) {
    Refuse(err::DeviceIoError, Port() + ": the device went away", site);
}

std::optional<std::string> Com::Read(int channel, int n, std::optional<std::uint8_t> abandonKey, const Site& site) {
    return boundary_.Step([&]() -> std::optional<std::string> { return Take(channel, n, abandonKey, site); });
}

// Each round looks for a fault first, then at batch_, then at DSR and the ring, and sleeps only
// when none of them helps. Bytes already in batch_ are delivered even if DSR has dropped since.
std::optional<std::string> Com::Take(int channel, int n, std::optional<std::uint8_t> abandonKey, const Site& site) {
    CheckChannel(channel, site);
    if (channels_.Mode(channel) == ChannelMode::Output) errors_.RaiseError(err::InputPastEnd, site);
    if (n < 1) errors_.RaiseError(err::IllegalFunctionCall, site);

    machine::ReceiveRing& ring = port_.Ring();
    std::string bytes;
    std::optional<TimePoint> dsrOffSince;
    while (static_cast<int>(bytes.size()) < n) {
        // A line error or an overflow is told at the next read, whatever is waiting.
        if (ring.Faulted()) {
            // Taking the fault clears it, so it is told once. The callback must run before Refuse,
            // which does not return.
            machine::RingFault fault = ring.TakeFault();
            if (whenLineFault_ && fault != machine::RingFault::None)
                whenLineFault_(fault == machine::RingFault::LineError ? err::DeviceIoError : err::CommBufferOverflow);
            if (fault == machine::RingFault::LineError)
                Refuse(err::DeviceIoError,
                       Port() + ": a damaged character (overrun, framing error or break) came in", site);
            if (fault == machine::RingFault::Overflow)
                Refuse(err::CommBufferOverflow,
                       Port() + ": more came in than the receive buffer of " +
                           std::to_string(options_.rxBufferSize) + " bytes holds",
                       site);
        }
        if (batchPos_ < batchLen_) {
            bytes.push_back(static_cast<char>(batch_[batchPos_++]));
            continue;
        }
        std::optional<TimePoint> until;
        const bool dsr = DsrReady(dsrOffSince, until, site);
        if (dsr) {
            // More may be taken than this call needs. If 10 bytes come for a read of 3, batchPos_
            // stops at 3 and the other 7 wait for later reads. Gone is tested only after an empty
            // take, so bytes received before the device left are read first.
            batchLen_ = ring.Take(batch_.data(), batch_.size());
            batchPos_ = 0;
            if (batchLen_ != 0) continue;
            if (ring.Gone()) RaiseGone(site);
            // The line is silent.
            if (whenSilent_) whenSilent_();
        }
        machine::WaitFor what;
        // Data counts only while DSR is on. Otherwise bytes waiting in the ring would end each
        // sleep at once, and the loop would spin until DSR returned.
        what.ready = [&] { return (dsr && ring.HasData()) || ring.Faulted() || ring.Gone(); };
        what.stopKey = true;
        // The key gives up the wait even behind other keys typed before it: whatever else
        // the operator typed meanwhile must not hold the line open.
        what.abandonKey = abandonKey;
        what.until = until;
        if (Await(machine_, what) == machine::WaitEnd::Abandoned) return std::nullopt;
    }
    return bytes;
}

// The short way for a single byte already in batch_. Anything that needs a check, a wait or an
// error gives nullopt and goes through Read. An open port is not tested here: ClosePort clears
// readable_ and empties the batch, which shuts this path. StepDone stands in for the Step that
// Read would have made.
std::optional<std::string> Com::TakeReady(int channel, int n) {
    if (n != 1 || channel != channel_ || !readable_ || batchPos_ >= batchLen_ || port_.Ring().Faulted())
        return std::nullopt;
    const char b = static_cast<char>(batch_[batchPos_++]);
    boundary_.StepDone();
    return std::string(1, b);
}

std::string Com::ComReadBytes(int channel, int n, const Site& site) {
    if (auto b = TakeReady(channel, n)) return std::move(*b);
    // The dereference relies on a wait without an abandon key never ending as Abandoned, the one
    // case in which Take returns nullopt.
    return *Read(channel, n, std::nullopt, site);
}

std::optional<std::string> Com::ComReadBytesUnlessKey(int channel, int n, std::uint8_t abandonKey,
                                                      const Site& site) {
    if (auto b = TakeReady(channel, n)) return b;
    return Read(channel, n, abandonKey, site);
}

// The whole text is one step, but the DSR time-out starts afresh for each byte.
void Com::ComWrite(int channel, std::string_view text, const Site& site) {
    boundary_.Step([&] {
        CheckChannel(channel, site);
        machine::ReceiveRing& ring = port_.Ring();
        for (char c : text) {
            const auto b = static_cast<std::uint8_t>(c);
            std::optional<TimePoint> dsrOffSince;
            for (;;) {
                if (ring.Gone()) RaiseGone(site);
                // Each byte waits for the port, and the break is heard while it does.
                if (machine_.BreakRequested()) {
                    // A text the port takes without delay would otherwise never reach a sleep, and
                    // the break would go unheard until its end.
                    machine::WaitFor look;
                    look.stopKey = true;
                    Await(machine_, look);
                }
                std::optional<TimePoint> until;
                const bool dsr = DsrReady(dsrOffSince, until, site);
                if (dsr) {
                    // Negative means the device is gone, positive that the byte was taken, and
                    // zero that it must be offered again after a sleep.
                    long put = port_.TryWrite(b);
                    if (put < 0) RaiseGone(site);
                    if (put > 0) break;
                }
                // DSR is off, or the device's queue is full: sleep until that changes.
                machine::WaitFor what;
                what.stopKey = true;
                what.ready = [] { return false; };
                // With DSR off the sleep must not watch for room to write: the device may well
                // have room, and the wait would end at once, over and over.
                if (!dsr) {
                    what.until = until;
                    Await(machine_, what);
                    continue;
                }
                what.writable = port_.WriteFd();
                if (what.writable < 0) what.until = machine_.GetClock().Now() + kWriteRetry;
                Await(machine_, what);
            }
        }
    });
}

// Can be called repeatedly. Zero in channel_ means no channel is held, and the owner is checked so
// that a channel since passed to something else is not released.
void Com::ClosePort() {
    port_.Close();
    txBuffer_ = {};
    batchPos_ = batchLen_ = 0;
    readable_ = false;
    if (channel_ != 0 && channels_.Owner(channel_) == ChannelOwner::Port) channels_.Release(channel_);
    channel_ = 0;
}

}  // namespace kald
