#pragma once
// COM1 as the program sees it: opened from an option text onto a numbered channel, read a
// byte or a run of what has come at a time, written a byte at a time. The machine's port collects the line while it is open; a read
// takes what has come in batches, so that a byte costs next to nothing while the line is busy.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/line.h"
#include "base/line_pace.h"
#include "services/channels.h"
#include "services/com_options.h"
#include "services/errors.h"
#include "services/reasons.h"
#include "services/step_boundary.h"

namespace kald {

namespace pc98 {
class Pc98;
class SerialPort;
}  // namespace pc98

class Com {
public:
    static constexpr const char* kDefaultDevice = "/dev/ttyS0";

    // reasons, when given, hears why the port failed.
    Com(pc98::Pc98& machine, ChannelTable& channels, StepBoundary& boundary, ErrorMechanism& errors,
        Reasons* reasons = nullptr);
    ~Com();
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;

    // The host device that plays COM1.
    void SetDevicePath(std::string path) { devicePath_ = std::move(path); }
    const std::string& DevicePath() const { return devicePath_; }
    // A machine tool's line in place of what the option texts set: its speed (when it gives
    // one), character format, flow control and DSR; the rest of an option text still counts.
    void SetLineProfile(std::optional<LineProfile> profile) { profile_ = std::move(profile); }
    const std::optional<LineProfile>& Profile() const { return profile_; }
    // The NULs a send puts before and after a program: the profile's, else the program's own.
    std::size_t LeaderLength(std::size_t standard) const {
        return profile_ ? static_cast<std::size_t>(profile_->leader) : standard;
    }

    void ComOpen(int channel, std::string_view options, ChannelMode mode, const Site& site = Site::current());
    // Exactly n bytes, waiting for each as long as DSR stays on.
    std::string ComReadBytes(int channel, int n, const Site& site = Site::current());
    // Both reads take a byte that has come already without any of the waiting's work: a busy
    // line costs next to nothing a byte.
    // The same wait, which the operator can end: when nothing has arrived and a key with the
    // character code abandonKey is in the keyboard buffer, that key is taken and the result
    // is nullopt. Other keys stay where they are.
    std::optional<std::string> ComReadBytesUnlessKey(int channel, int n, std::uint8_t abandonKey,
                                                     const Site& site = Site::current());
    // What has come, as one read: every byte waiting (at least one, waited for as
    // ComReadBytesUnlessKey waits), up to and including the first byte `last` among them, which
    // leaves what came after it for the next read. A busy line costs one step a run, not a
    // byte. nullopt as ComReadBytesUnlessKey gives it. The bytes hold until the port's next call.
    std::optional<std::string_view> ComReadRunUnlessKey(int channel, std::uint8_t last, std::uint8_t abandonKey,
                                                        const Site& site = Site::current());
    // Puts the bytes in the port's transmit buffer, which goes to the device in runs: a
    // program that writes a byte at a time costs the device one write a run. A full buffer
    // waits in the one wait for the device (and the flow control) to take more.
    void ComWrite(int channel, std::string_view text, const Site& site = Site::current());

    // The port's part of closing everything: the transmit buffer handed over and the device's
    // output waited for in the one wait, which hears STOP (BreakRequest), signals and the
    // screen; then the device given back as it was found, the channel free. Output is never
    // thrown away here: a device that takes none for kOutputStall, on a line without flow
    // control, raises 24 (a paused line has no time-out). Closing a closed port does nothing.
    void ComClose(const Site& site = Site::current());
    // Closes at once, throwing away what has not left: for the end of the program, after the
    // break or the error that ended it has been told. Never raises.
    void ClosePort();
    bool PortOpen() const;
    // The characters written to the port that have not left the device: still in the port or
    // the device's queue, or thrown away by the last close. What a send counts as put on the
    // line is what was written less these.
    std::size_t Unsent();
    // A send has ended: the port closes at once, so that nothing more of it goes out after
    // its count is taken, and what never left is returned.
    std::size_t EndOutput() {
        ClosePort();
        return discarded_;
    }

    // Runs whenever a read is about to wait on a silent line: what the program has recorded
    // so far can go where it belongs meanwhile.
    void SetWhenSilent(std::function<void()> action) { whenSilent_ = std::move(action); }
    // Hears each line error and overflow, with its error number, before it is raised.
    void SetWhenLineFault(std::function<void(int)> action) { whenLineFault_ = std::move(action); }

    // Hears when the NC starts holding the port's output with its flow control (DC3 or CTS
    // off) and when it lets it go again; the port's close ends a hold.
    void SetWhenHeld(std::function<void(bool)> action) { whenHeld_ = std::move(action); }

    static constexpr auto kOutputStall = std::chrono::seconds(2);
    // A line with flow control that carries nothing this long while output waits is held.
    static constexpr auto kHoldShown = std::chrono::milliseconds(500);

    // A read that the operator can give up is given up too once the line has been silent this
    // long (a reception from a script that must not wait for ever); none: it waits as long
    // as DSR stays on.
    void SetSilenceLimit(std::optional<std::chrono::milliseconds> limit) { silenceLimit_ = limit; }

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    // How much of the transmit buffer Push hands over before it returns.
    enum class PushUntil {
        Room,   // the buffer has room for another byte
        Empty,  // all of it
    };
    void Push(PushUntil until, const Site& site);
    // How many characters the flow control lets go to the device now; when none, next gets
    // the moment to look again.
    std::size_t FlowAllowance(TimePoint now, std::optional<TimePoint>& next);
    // Looks at what the line has carried, from the device's queue: true when it carried more since the last look (or
    // holds nothing). A line with flow control that carries nothing for kHoldShown while
    // output waits is held by the NC, and told so.
    bool Carrying(TimePoint now, std::optional<std::size_t> queued);
    void Held(bool held);
    // Sleeps until the device's own queue is empty.
    void AwaitOutputLeft(const Site& site);
    // The break, if STOP was pressed: each byte hears it, as it did when it waited alone.
    void HearBreak();
    std::optional<std::string> Read(int channel, int n, std::optional<std::uint8_t> abandonKey, const Site& site);
    std::optional<std::string> Take(int channel, int n, std::optional<std::uint8_t> abandonKey, const Site& site);
    // What one read waits through, kept from byte to byte of the read.
    struct ReadWait {
        std::optional<TimePoint> dsrOffSince;
        std::optional<TimePoint> giveUpAt;  // the silence limit's end, once the line fell silent
    };
    // The checks every read of the channel makes before its first byte.
    void CheckReadable(int channel, int n, const Site& site) const;
    // Sees that a byte waits in the batch, telling first what must be told (a line fault) and
    // waiting while nothing has come; false when the abandon key or the silence gave it up.
    bool Fill(std::optional<std::uint8_t> abandonKey, ReadWait& wait, const Site& site);
    // Takes the batch's bytes up to and including the first `last`, or all of them.
    std::string_view TakeRun(std::uint8_t last);
    // The byte waiting in the batch, taken as a whole step, for a read of one on the channel
    // with nothing to be told first; false when the read must go the long way.
    bool TakeReady(int channel, int n, char& byte);
    void CheckChannel(int channel, const Site& site) const;
    // Whether DSR lets a transfer go on now; raises 24 once it has been off longer than its
    // time-out. offSince keeps when it was first seen off during this transfer; until gets
    // when it must be looked at again.
    bool DsrReady(std::optional<TimePoint>& offSince, std::optional<TimePoint>& until, const Site& site);
    [[noreturn]] void RaiseGone(const Site& site);
    // 24: the device took no output for kOutputStall; left characters had not left it.
    [[noreturn]] void RaiseStalled(std::size_t left, const Site& site);
    [[noreturn]] void Refuse(int error, const std::string& why, const Site& site);
    // The port as the operator is told of it.
    std::string Port() const;

    pc98::Pc98& pc98_;
    pc98::SerialPort& port_;
    ChannelTable& channels_;
    StepBoundary& boundary_;
    ErrorMechanism& errors_;
    Reasons* reasons_;
    std::string devicePath_ = kDefaultDevice;
    std::function<void()> whenSilent_;
    std::function<void(int)> whenLineFault_;
    std::optional<std::chrono::milliseconds> silenceLimit_;

    std::optional<LineProfile> profile_;
    std::vector<std::uint8_t> txBuffer_;  // allocated as the options ask
    std::size_t txLen_ = 0;               // bytes in it, waiting for the device
    bool wrote_ = false;                  // something went to the device since the open
    std::size_t discarded_ = 0;           // what the last close threw away
    ComOptions options_;
    LineSettings line_;
    // The line carries 7-bit code: the UART adds and checks the parity bit, which the
    // program's tape code has in bit 7.
    bool sevenBit_ = false;
    // Pacing of a flow-controlled line on a device that takes output faster than the line's
    // speed (a pseudo-terminal).
    LinePace pace_;
    // What the device took since the open, and of it what has left: when that last grew.
    std::uint64_t written_ = 0;
    std::uint64_t carried_ = 0;
    TimePoint carriedAt_{};
    bool heldByNc_ = false;  // told through whenHeld_
    bool holds_ = false;     // the device has been seen to keep output it took
    std::function<void(bool)> whenHeld_;
    int channel_ = 0;
    bool readable_ = false;                  // open for input
    std::array<std::uint8_t, 4096> batch_{};  // taken from the ring, not yet read
    std::size_t batchPos_ = 0;
    std::size_t batchLen_ = 0;
};

}  // namespace kald
