#include "tools/ncsim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "tools/ncsim/parity.h"
#include "tools/ncsim/punch.h"
#include "tools/ncsim/pty.h"
#include "tools/ncsim/speed.h"
#include "tools/ncsim/store.h"

namespace kald::ncsim {
namespace {

// How often a closed pty line is looked at: the master cannot be waited on for the open,
// since it polls as hung up the whole time the slave is closed.
constexpr std::chrono::milliseconds kClosedLineLook{20};

// How many bytes of a punch at the rate may be on the line `elapsed` after its start: the first
// goes out at once, each further one when the line has carried the one before it.
std::size_t BytesDue(Clock::Duration elapsed, int rate) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    return static_cast<std::size_t>(1 + us * rate / (kBitsPerByte * 1'000'000LL));
}

// When byte k of the punch is due, from its start. Rounded up, so that BytesDue counts it at
// that very moment: a clock that wakes exactly at the deadline would otherwise find nothing due
// and sleep until the same moment again.
Clock::Duration MomentOf(std::size_t k, int rate) {
    const auto bitMicroseconds = static_cast<std::int64_t>(k) * kBitsPerByte * 1'000'000;
    return std::chrono::microseconds((bitMicroseconds + rate - 1) / rate);
}

std::vector<std::uint8_t> StreamFor(const std::string& program, std::size_t badParityEvery, int dataBits) {
    if (program.empty()) return {};
    auto stream = PunchStream(program, {.badParityEvery = badParityEvery});
    // On 7 data bits the UART puts the parity bit on the wire, not the machine.
    if (dataBits == 7)
        for (auto& b : stream) b &= 0x7F;
    return stream;
}

std::string BlockList(const std::vector<std::size_t>& blocks) {
    std::string s;
    for (const auto b : blocks) s += (s.empty() ? "" : ", ") + std::to_string(b);
    return s;
}

std::string Count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string FlowSummary(const FlowReport& f) {
    if (f.dc3s == 0) return "; no DC3 sent";
    std::vector<std::size_t> counts = f.afterDc3;
    std::sort(counts.begin(), counts.end());
    const std::size_t median = counts.empty() ? 0 : counts[counts.size() / 2];
    return "; DC3 sent " + Count(f.dc3s, "time", "times") + ", at most " +
           Count(f.mostAfterDc3, "character", "characters") + " after one (median " + std::to_string(median) + ")";
}

std::string Summary(const Reception& r, const std::optional<FlowReport>& flow) {
    std::string s = Count(r.bytes, "byte", "bytes") + " in " + Count(r.blocks, "block", "blocks");
    if (r.parityErrors == 0) s += ", parity right";
    else
        s += "; " + Count(r.parityErrors, "byte", "bytes") + " with wrong parity, on " +
             (r.badBlocks.size() == 1 ? "block " : "blocks ") + BlockList(r.badBlocks);
    if (flow) s += FlowSummary(*flow);
    return s;
}

}  // namespace

Clock& NcSimulator::TheClock(Clock* clock) {
    if (!clock) throw std::invalid_argument("the simulated NC needs a clock");
    return *clock;
}

NcSimulator::NcSimulator(int fd, SimulatorOptions options)
    : fd_(fd), options_(std::move(options)), clock_(TheClock(options_.clock)),
      stream_(StreamFor(options_.punchProgram, options_.badParityEvery, options_.dataBits)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), autoPunch_(options_.autoPunch) {
    if (options_.buffer) buffer_.emplace(*options_.buffer);
    if (!SpeedCode(options_.speed)) throw std::invalid_argument("not a line speed: " + std::to_string(options_.speed));
    if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "fcntl");
    // A pseudo-terminal's master in packet mode is told when the PC's kernel has stopped and
    // started the output for a DC3 and DC1, in between the PC's characters.
    int one = 1;
    if (options_.line == LineKind::PtyMaster && ::ioctl(fd_, TIOCPKT, &one) != 0)
        throw std::system_error(errno, std::generic_category(), "TIOCPKT");
    thread_ = std::thread(&NcSimulator::Run, this);
}

NcSimulator::~NcSimulator() { Stop(); }

void NcSimulator::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_.get(), &one, sizeof one);
}

void NcSimulator::Punch() {
    punchAsked_ = true;
    Wake();
}

void NcSimulator::Stop() {
    stopping_ = true;
    Wake();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void NcSimulator::Emit(SimEventKind kind, std::string message, std::size_t bytes, Reception reception,
                       std::filesystem::path file, FlowReport flow) const {
    if (!options_.onEvent) return;
    SimEvent event;
    event.kind = kind;
    event.message = std::move(message);
    event.file = std::move(file);
    event.reception = std::move(reception);
    event.bytes = bytes;
    event.flow = std::move(flow);
    options_.onEvent(event);
}

void NcSimulator::Run() {
    const bool pty = options_.line == LineKind::PtyMaster;
    if (!pty) OnLineOpened();
    while (!stopping_) {
        if (pty && !LineOpen() && SlaveOpen(fd_)) OnLineOpened();
        Wait();
        if (stopping_) break;
        if (punchAsked_.exchange(false) && !stream_.empty()) OnPunchAsked();
        if (LineOpen() && !ReadLine()) break;
        if (!LineOpen()) continue;
        if ((punch_ == PunchState::Armed || punch_ == PunchState::Forgone) && clock_.Now() >= autoDue_) OnPunchDue();
        if (punch_ == PunchState::Running && !WritePunch()) break;
    }
}

void NcSimulator::Wait() {
    Watch fds[2] = {{.fd = wake_.get(), .input = true}, {.fd = fd_, .input = true}};
    std::optional<Clock::TimePoint> deadline;
    if (!LineOpen()) {
        deadline = clock_.Now() + kClosedLineLook;
    } else {
        switch (punch_) {
        case PunchState::Idle:
        case PunchState::Pending:
            break;
        case PunchState::Armed:
        case PunchState::Forgone:
            deadline = autoDue_;
            break;
        case PunchState::Running:
            deadline = options_.pacing ? run_.start + MomentOf(run_.sent, run_.rate) : clock_.Now();
            break;
        case PunchState::Blocked:
            fds[1].output = true;
            break;
        }
    }
    if (LineOpen() && buffer_ && reader_.Recording())
        if (const auto due = buffer_->NextDue(clock_.Now()); due && (!deadline || *due < *deadline)) deadline = due;
    const std::size_t n = LineOpen() ? 2 : 1;
    if (clock_.Sleep(fds, n, deadline) < 0) return;
    if (fds[0].ready) {
        std::uint64_t count;
        [[maybe_unused]] const auto r = ::read(wake_.get(), &count, sizeof count);
    }
    if (punch_ == PunchState::Blocked && fds[1].ready) punch_ = PunchState::Running;
}

void NcSimulator::OnLineOpened() {
    line_ = LineState::Open;
    if (options_.line != LineKind::Device) Emit(SimEventKind::LineOpened, "the PC opened the line");
    if (punch_ == PunchState::Pending) {
        // The punch asked for takes the place of an automatic one on this open.
        StartPunch(false);
    } else if (autoPunch_ != AutoPunch::Off && !stream_.empty()) {
        punch_ = PunchState::Armed;
        autoDue_ = clock_.Now() + options_.punchDelay;
    }
}

void NcSimulator::AnswerStart() {
    // A line the control stopped is started again when the program ends, whatever came of it.
    const std::uint8_t dc1 = kDc1;
    [[maybe_unused]] const auto n = ::write(fd_, &dc1, 1);
    buffer_->Sent(kDc1);
}

void NcSimulator::OnLineClosed() {
    line_ = LineState::Closed;
    if (buffer_) buffer_->Finish();
    switch (punch_) {
    case PunchState::Idle:
    case PunchState::Pending:
        break;
    case PunchState::Armed:
    case PunchState::Forgone:
        punch_ = PunchState::Idle;
        break;
    case PunchState::Running:
    case PunchState::Blocked:
        punch_ = PunchState::Idle;
        Emit(SimEventKind::PunchAborted,
             "punch broken off after " + std::to_string(run_.sent) + " of " + std::to_string(stream_.size()) +
                 " bytes",
             run_.sent);
        break;
    }
    if (reader_.Recording()) {
        auto r = reader_.Take();
        Emit(SimEventKind::ReceptionAborted, "reception broken off after " + std::to_string(r.bytes) + " bytes",
             r.bytes, std::move(r));
    }
    Emit(SimEventKind::LineClosed, "the PC closed the line");
}

void NcSimulator::OnPunchAsked() {
    // A control reading a tape in cannot punch one out: the key does nothing until the
    // program is stored (pressed then, it would break the reception off).
    if (reader_.Recording()) {
        Emit(SimEventKind::PunchSkipped, "the punch key does nothing while a program comes in");
        return;
    }
    switch (punch_) {
    case PunchState::Idle:
        if (LineOpen()) {
            StartPunch(false);
        } else {
            punch_ = PunchState::Pending;
            Emit(SimEventKind::PunchWaiting, "the punch waits for the PC to open the line");
        }
        break;
    case PunchState::Armed:
    case PunchState::Forgone:
        // Only while the line is open; what was asked for goes out now, and the automatic punch
        // is not made on top of it.
        StartPunch(false);
        break;
    case PunchState::Pending:
    case PunchState::Running:
    case PunchState::Blocked:
        break;
    }
}

void NcSimulator::OnPunchDue() {
    if (punch_ == PunchState::Forgone) {
        punch_ = PunchState::Idle;
        Emit(SimEventKind::PunchSkipped, "automatic punch left out: the PC is sending");
    } else {
        StartPunch(true);
    }
}

bool NcSimulator::ReadLine() {
    std::uint8_t buf[512];
    for (;;) {
        const auto n = ::read(fd_, buf, sizeof buf);
        if (n > 0 && options_.line == LineKind::PtyMaster) {
            if (buf[0] == TIOCPKT_DATA) {
                for (long i = 1; i < n; ++i) Received(buf[i]);
            } else if ((buf[0] & TIOCPKT_STOP) && buffer_ && reader_.Recording()) {
                buffer_->Held(clock_.Now(), static_cast<double>(options_.speed) / kBitsPerByte);
            }
            continue;
        }
        if (n > 0) {
            for (long i = 0; i < n; ++i) Received(buf[i]);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Everything that came before it is in: the DC3 or DC1 goes out now.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return AnswerFlow();
        // A pty master reads EIO once the slave is closed and what it sent has been read.
        if (options_.line == LineKind::PtyMaster && (n == 0 || errno == EIO)) {
            OnLineClosed();
            return true;
        }
        // A connection the PC has closed, or that broke, is the line's end: the machine stops.
        if (options_.line == LineKind::Socket) {
            OnLineClosed();
            return false;
        }
        Emit(SimEventKind::LineFailed,
             std::string("the line failed: ") + (n == 0 ? "the device has gone" : std::strerror(errno)));
        return false;
    }
}

bool NcSimulator::AnswerFlow() {
    if (!buffer_ || !reader_.Recording()) return true;
    const auto code = buffer_->Due(clock_.Now());
    if (!code) return true;
    // What has come in since the last read came before the DC3, however late it is read.
    int alreadyIn = 0;
    if (::ioctl(fd_, FIONREAD, &alreadyIn) != 0) alreadyIn = 0;
    for (;;) {
        const auto n = ::write(fd_, &*code, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        // A full line takes it at the next look; a closed one is seen by the read.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EIO)) return true;
        Emit(SimEventKind::LineFailed, std::string("the line failed: ") + std::strerror(errno));
        return false;
    }
    buffer_->Sent(*code, static_cast<std::size_t>(std::max(alreadyIn, 0)));
    return true;
}

void NcSimulator::Received(std::uint8_t b) {
    if (options_.dataBits != 7) return Record(b);
    // The UART has taken the parity bit off and checked it; the reader counts a character it
    // found wrong (marked FFh 00h c) as one with wrong parity.
    switch (mark_) {
    case 1:
        mark_ = b == 0x00 ? 2 : 0;
        if (b != 0x00) Record(WithEvenParity(b));
        return;
    case 2:
        mark_ = 0;
        return Record(static_cast<std::uint8_t>(WithEvenParity(b) ^ 0x80));
    default:
        if (b == 0xFF) {
            mark_ = 1;
            return;
        }
        return Record(WithEvenParity(b));
    }
}

void NcSimulator::Record(std::uint8_t b) {
    const bool again = reader_.Recording();
    if (again && buffer_ && b != 0x12 && b != 0x14) buffer_->Arrived(clock_.Now());
    switch (reader_.Feed(b)) {
    case TapeReader::Step::Nothing:
        return;
    case TapeReader::Step::Started:
        // A PC that sends is not listening: the automatic punch would go nowhere.
        if (punch_ == PunchState::Armed) punch_ = PunchState::Forgone;
        CheckPcLine();
        if (buffer_) {
            if (buffer_->Stopped()) AnswerStart();
            buffer_->Start(clock_.Now());
        }
        Emit(SimEventKind::ReceptionStarted,
             again ? "receiving a program anew (the PC started over)" : "receiving a program");
        return;
    case TapeReader::Step::Completed: {
        auto r = reader_.Take();
        std::optional<FlowReport> flow;
        if (buffer_) {
            if (buffer_->Stopped()) AnswerStart();
            flow = buffer_->Finish();
        }
        if (flow && flow->overrun) {
            const std::string why =
                flow->mostAfterDc3 > ControlBuffer::kAllowedAfterDc3
                    ? std::to_string(flow->mostAfterDc3) + " characters came after a DC3 (a control takes " +
                          std::to_string(ControlBuffer::kAllowedAfterDc3) + ")"
                    : "more came than the buffer of " + std::to_string(options_.buffer->size) + " holds";
            Emit(SimEventKind::ProgramLost, "overrun, nothing stored: " + why + ": " + Summary(r, flow),
                 r.bytes, std::move(r), {}, *flow);
            return;
        }
        try {
            auto file = StoreProgram(options_.storeFolder, r.program);
            auto message = "stored " + file.string() + ": " + Summary(r, flow);
            Emit(SimEventKind::ProgramStored, std::move(message), r.bytes, std::move(r), std::move(file),
                 flow.value_or(FlowReport{}));
        } catch (const std::system_error& e) {
            Emit(SimEventKind::StoreFailed, std::string("cannot store the program: ") + e.what(), r.bytes, std::move(r));
        }
        return;
    }
    }
}

int NcSimulator::PunchRate() const {
    if (options_.followPcSpeed && options_.line == LineKind::PtyMaster) {
        termios tio{};
        if (::tcgetattr(fd_, &tio) == 0)
            if (const int pc = SpeedOf(::cfgetospeed(&tio))) return pc;
    }
    return options_.speed;
}

void NcSimulator::CheckPcLine() {
    // Only the speed can differ: a pty keeps 8 data bits without parity whatever the PC asks.
    if (line_ != LineState::Open) return;
    line_ = LineState::Checked;
    if (options_.line != LineKind::PtyMaster || options_.followPcSpeed) return;
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return;
    const int pcSpeed = SpeedOf(::cfgetospeed(&tio));
    if (pcSpeed == options_.speed) return;
    Emit(SimEventKind::LineMismatch, "the PC set its port to " + std::to_string(pcSpeed) +
                                         " bit/s; this NC's line runs at " + std::to_string(options_.speed) +
                                         " bit/s");
}

void NcSimulator::StartPunch(bool automatic) {
    CheckPcLine();
    punch_ = PunchState::Running;
    run_ = {.automatic = automatic, .sent = 0, .rate = PunchRate(), .start = clock_.Now()};
    const std::string pace = options_.pacing ? " at " + std::to_string(run_.rate) + " bit/s" : ", unpaced";
    Emit(SimEventKind::PunchStarted,
         "punching " + options_.punchName + ": " + std::to_string(stream_.size()) + " bytes" + pace, stream_.size());
}

bool NcSimulator::WritePunch() {
    std::size_t due = stream_.size();
    if (options_.pacing) due = std::min(due, BytesDue(clock_.Now() - run_.start, run_.rate));
    while (run_.sent < due) {
        const auto n = ::write(fd_, stream_.data() + run_.sent, due - run_.sent);
        if (n > 0) {
            run_.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            punch_ = PunchState::Blocked;
            return true;
        }
        // The PC has closed a pty line: the read side sees it and breaks the punch off.
        if (options_.line == LineKind::PtyMaster && n < 0 && errno == EIO) return true;
        if (options_.line == LineKind::Socket && n < 0 && (errno == EPIPE || errno == ECONNRESET)) return true;
        Emit(SimEventKind::LineFailed, std::string("the line failed: ") + std::strerror(errno));
        return false;
    }
    if (run_.sent == stream_.size()) FinishPunch();
    return true;
}

void NcSimulator::FinishPunch() {
    if (options_.line == LineKind::Device) ::tcdrain(fd_);
    punch_ = PunchState::Idle;
    if (run_.automatic && autoPunch_ == AutoPunch::Once) autoPunch_ = AutoPunch::Off;
    std::string message = "punched " + std::to_string(run_.sent) + " bytes";
    if (options_.badParityEvery != 0) {
        const ParityFlips flips = FlipsIn(stream_);
        message += "; " + Count(flips.count, "byte", "bytes") + " with wrong parity";
        if (flips.count != 0) message += std::string(", on ") + (flips.blocks.size() == 1 ? "block " : "blocks ") + BlockList(flips.blocks);
    }
    Emit(SimEventKind::PunchFinished, std::move(message), run_.sent);
}

}  // namespace kald::ncsim
