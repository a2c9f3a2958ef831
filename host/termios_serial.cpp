#include "host/termios_serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "base/line.h"

namespace kald::host {

void MarkDecoder::Flush(ReceiveSink& sink) {
    if (run_.empty()) return;
    sink.Received(run_.data(), run_.size());
    run_.clear();
}

void MarkDecoder::Feed(const std::uint8_t* data, std::size_t n, ReceiveSink& sink) {
    for (std::size_t i = 0; i < n; ++i) {
        if (state_ == 0) {
            // Plain data up to the next mark goes in one piece.
            const void* mark = std::memchr(data + i, 0xFF, n - i);
            const std::size_t end = mark ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - data) : n;
            run_.insert(run_.end(), data + i, data + end);
            if (end == n) break;
            i = end;
        }
        std::uint8_t b = data[i];
        switch (state_) {
        case 0:
            if (b == 0xFF) state_ = 1;
            else run_.push_back(b);
            break;
        case 1:
            if (b == 0xFF) {
                run_.push_back(0xFF);
                state_ = 0;
            } else if (b == 0x00) {
                state_ = 2;
            } else {
                // Not a mark the kernel makes; keep both bytes rather than lose one.
                run_.push_back(0xFF);
                run_.push_back(b);
                state_ = 0;
            }
            break;
        default:
            Flush(sink);
            if (b == 0x00) {
                sink.LineError(line_error::Break);
            } else {
                // The damaged character still arrives, as it did from the UART.
                sink.LineError(markBits_);
                run_.push_back(b);
            }
            state_ = 0;
            break;
        }
    }
    Flush(sink);
}

namespace {

using pc98::ReadWatch;

// While the line is slow (it brought fewer than kSlowRead bytes in the last kGather) it is
// let gather this long before it is read again, as a UART's FIFO holds its characters until a
// few have come: the station's wait is then woken some 12 times a second whatever the line's
// speed, not for each byte, and the screen, redrawn at most every 30 ms, is drawn once a
// delivery. Every serial line is slow (115200 bit/s brings 922 bytes in 80 ms); a fast one (a
// pseudo-terminal, a local program) is read as fast as it comes, also when a read finds it
// has caught up with the line for a moment; a silent one is slept on.
constexpr auto kGather = std::chrono::milliseconds(80);
constexpr std::size_t kSlowRead = 1024;

struct SpeedCode {
    int bits;
    speed_t code;
};
constexpr std::array<SpeedCode, 23> kSpeedCodes = {{
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
    {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    {460800, B460800}, {921600, B921600}, {1000000, B1000000}, {2000000, B2000000},
    {4000000, B4000000},
}};

// Every speed a profile or --speed may give is one a device can be set to.
static_assert(std::all_of(kLineSpeeds.begin(), kLineSpeeds.end(), [](int speed) {
    return std::any_of(kSpeedCodes.begin(), kSpeedCodes.end(), [speed](const SpeedCode& s) { return s.bits == speed; });
}));

std::optional<speed_t> SpeedCodeOf(int bits) {
    for (const auto& s : kSpeedCodes)
        if (s.bits == bits) return s.code;
    return std::nullopt;
}

tcflag_t SizeFlag(int dataBits) {
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

SerialOpenError Failure(OpenFailure why, const std::string& path, int error, const char* hint = nullptr) {
    std::string detail = path + ": " + std::strerror(error);
    if (hint) detail += std::string(" (") + hint + ")";
    return {why, detail};
}

// A shop names its lines by stable links (/dev/serial/by-id); one that dangles is a device
// unplugged, and saying where it led tells which.
SerialOpenError Missing(const std::string& path, int error) {
    std::array<char, 4096> target{};
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (error != ENOENT || n <= 0) return Failure(OpenFailure::Missing, path, error);
    const std::string hint = "a link to " + std::string(target.data(), static_cast<std::size_t>(n)) + ", which is not there";
    return Failure(OpenFailure::Missing, path, error, hint.c_str());
}

bool IsPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // The kernel's pseudo-terminal slave majors.
    unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

class TermiosSerialDevice final : public SerialDevice {
public:
    TermiosSerialDevice(int fd, std::string path, const termios& saved)
        : fd_(fd), path_(std::move(path)), saved_(saved), pseudo_(IsPseudoTerminal(fd)) {}
    ~TermiosSerialDevice() override { Close(); }
    TermiosSerialDevice(const TermiosSerialDevice&) = delete;
    TermiosSerialDevice& operator=(const TermiosSerialDevice&) = delete;

    bool Configure(const LineSettings& s) override;
    std::optional<bool> Dsr() override;
    void StartReceiving(ReceiveSink& sink) override;
    bool ReadInWait() const override { return true; }
    ReadWatch NextRead() const override;
    void Receive(Clock::TimePoint now, pc98::ReadCue cue) override;
    long TryWrite(const std::uint8_t* data, std::size_t n) override;
    int WriteFd() const override { return fd_; }
    std::optional<std::size_t> OutputQueued() override;
    bool Timed() const override { return !pseudo_; }
    void Close() override;

private:
    // What the reception does at its next Receive.
    enum class Next {
        Poll,    // read once the line has brought something
        Gather,  // the line is slow: read once it has gathered
        Room,    // the ring is full and the line can wait: read once the ring has room
        Ended,   // not receiving (yet, or any more: the line has gone)
    };

    void RaiseDtrRts();
    void Lost();
    bool HungUp() const;
    // The overrun count the driver keeps, where it keeps one; the line discipline reports
    // overruns only in the kernel log, never in the data.
    std::optional<unsigned long> Overruns() const;

    int fd_;
    std::string path_;
    termios saved_;
    bool pseudo_;
    unsigned markBits_ = line_error::Framing;
    bool gone_ = false;

    ReceiveSink* sink_ = nullptr;
    MarkDecoder decoder_;
    std::optional<unsigned long> overruns_;
    Next next_ = Next::Ended;
    Clock::TimePoint gatherUntil_{};
    // How fast the line has been: the bytes read since the window began.
    bool fast_ = false;
    std::optional<Clock::TimePoint> windowStart_;
    std::size_t windowBytes_ = 0;
    std::array<std::uint8_t, 4096> buffer_;
};

void TermiosSerialDevice::RaiseDtrRts() {
    int lines = TIOCM_DTR | TIOCM_RTS;
    // A pseudo-terminal and some adapters have no modem lines; the line works without them.
    (void)::ioctl(fd_, TIOCMBIS, &lines);
}

bool TermiosSerialDevice::Configure(const LineSettings& s) {
    termios t = saved_;
    if (!MakeLineTermios(s, t)) return false;
    const speed_t speed = cfgetospeed(&t);
    markBits_ = s.parity == 'N' ? line_error::Framing : line_error::Parity;

    RaiseDtrRts();
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        if (errno == EINVAL) return false;
        throw Failure(OpenFailure::Other, path_, errno);
    }
    // tcsetattr succeeds when any of the settings took; the driver may have left out the rest.
    termios now{};
    if (::tcgetattr(fd_, &now) != 0) throw Failure(OpenFailure::Other, path_, errno);
    constexpr tcflag_t kFormat = CSIZE | PARENB | PARODD | CSTOPB;
    if (cfgetospeed(&now) != speed) return false;
    // A pseudo-terminal carries bytes, not characters on a wire: the kernel keeps it at
    // 8 bits without parity whatever it is asked, which is no refusal.
    if (!pseudo_ && (now.c_cflag & kFormat) != (t.c_cflag & kFormat)) return false;
    // Some drivers drop DTR and RTS while they change the line.
    RaiseDtrRts();
    // What arrived before the port was opened is not part of the reception.
    ::tcflush(fd_, TCIOFLUSH);
    return true;
}

std::optional<bool> TermiosSerialDevice::Dsr() {
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) == 0) return (lines & TIOCM_DSR) != 0;
    if (errno == ENOTTY || errno == EINVAL) return std::nullopt;
    return false;
}

std::optional<unsigned long> TermiosSerialDevice::Overruns() const {
    serial_icounter_struct count{};
    if (::ioctl(fd_, TIOCGICOUNT, &count) != 0) return std::nullopt;
    return static_cast<unsigned long>(count.overrun) + static_cast<unsigned long>(count.buf_overrun);
}

void TermiosSerialDevice::StartReceiving(ReceiveSink& sink) {
    if (sink_ || fd_ < 0) return;
    sink_ = &sink;
    decoder_ = MarkDecoder(markBits_);
    overruns_ = Overruns();
    next_ = Next::Poll;
    windowStart_.reset();
}

ReadWatch TermiosSerialDevice::NextRead() const {
    switch (next_) {
    case Next::Poll: return {.fd = fd_, .at = std::nullopt};
    case Next::Gather: return {.at = gatherUntil_};
    default: return {};
    }
}

void TermiosSerialDevice::Lost() {
    gone_ = true;
    next_ = Next::Ended;
    sink_->LineError(line_error::Gone);
}

bool TermiosSerialDevice::HungUp() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void TermiosSerialDevice::Receive(Clock::TimePoint now, pc98::ReadCue cue) {
    switch (next_) {
    case Next::Ended: return;
    case Next::Poll:
        if (cue == pc98::ReadCue::Due) return;
        break;
    case Next::Gather:
        if (now < gatherUntil_) return;
        break;
    case Next::Room: break;
    }
    std::size_t want = buffer_.size();
    if (pseudo_) {
        want = std::min(want, sink_->Room());
        if (want == 0) {
            next_ = Next::Room;
            return;
        }
    }
    const ssize_t got = ::read(fd_, buffer_.data(), want);
    if (got > 0) {
        decoder_.Feed(buffer_.data(), static_cast<std::size_t>(got), *sink_);
        if (overruns_) {
            auto count = Overruns();
            if (count && *count != *overruns_) sink_->LineError(line_error::Overrun);
            if (count) overruns_ = count;
        }
        const bool gathered = next_ == Next::Gather;
        windowBytes_ += static_cast<std::size_t>(got);
        if (!windowStart_) windowStart_ = now;
        if (gathered || now - *windowStart_ >= kGather) {
            fast_ = windowBytes_ >= kSlowRead;
            windowStart_ = now;
            windowBytes_ = 0;
        }
        if (static_cast<std::size_t>(got) == want && want < buffer_.size()) {
            next_ = Next::Room;
        } else if (static_cast<std::size_t>(got) < kSlowRead && !fast_) {
            next_ = Next::Gather;
            gatherUntil_ = now + kGather;
        } else {
            next_ = Next::Poll;
        }
        return;
    }
    // A hung-up line reads as the end of the data; an unplugged adapter reads EIO.
    const bool retry = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    // Nothing came (while gathering, or since a look): the line is silent, and slept on. A
    // sleep that ended on the line with nothing to read may have been its hang-up.
    if (retry && (cue != pc98::ReadCue::Readable || next_ != Next::Poll || !HungUp())) {
        next_ = Next::Poll;
        return;
    }
    Lost();
}

long TermiosSerialDevice::TryWrite(const std::uint8_t* data, std::size_t n) {
    if (fd_ < 0) return -1;
    ssize_t put = ::write(fd_, data, n);
    if (put >= 0) return static_cast<long>(put);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

std::optional<std::size_t> TermiosSerialDevice::OutputQueued() {
    if (fd_ < 0 || gone_) return std::nullopt;
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) {
        if (errno == ENOTTY || errno == EINVAL) return 0;
        return std::nullopt;
    }
    if (queued > 0) return static_cast<std::size_t>(queued);
    // The driver's queue is empty; a UART may still be shifting out what its FIFO holds.
    unsigned lsr = 0;
    if (::ioctl(fd_, TIOCSERGETLSR, &lsr) == 0 && (lsr & TIOCSER_TEMT) == 0) return 1;
    return 0;
}

void TermiosSerialDevice::Close() {
    if (fd_ < 0) return;
    // Whoever closes has waited for the output already; what is left would otherwise hold
    // close(2) for the driver's closing wait (30 s on a UART), outside any wait of ours.
    ::tcflush(fd_, TCOFLUSH);
    sink_ = nullptr;
    next_ = Next::Ended;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace

bool MakeLineTermios(const LineSettings& s, termios& t) {
    auto speed = SpeedCodeOf(s.speed);
    if (!speed || s.dataBits < 5 || s.dataBits > 8) return false;
    if (s.parity != 'N' && s.parity != 'O' && s.parity != 'E') return false;

    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    if (s.flow == FlowControl::RtsCts) t.c_cflag |= CRTSCTS;
#ifdef CMSPAR
    t.c_cflag &= ~CMSPAR;
#endif
    t.c_cflag |= CLOCAL | CREAD | SizeFlag(s.dataBits);
    if (s.parity != 'N') t.c_cflag |= PARENB;
    if (s.parity == 'O') t.c_cflag |= PARODD;
    if (s.stopBits >= 2) t.c_cflag |= CSTOPB;

    // Marks instead of silently dropped or zeroed characters, so the reader sees every line
    // error. Without a parity bit a marked character can only be a framing error; with one,
    // the mark cannot tell framing from parity, so it is asked for only when parity counts.
    t.c_iflag &= ~(IXON | IXOFF | IXANY | IGNPAR | IGNBRK | BRKINT | ISTRIP | INPCK | IUCLC);
    t.c_iflag |= PARMRK;
    if (s.parity == 'N' || s.parityCheck) t.c_iflag |= INPCK;
    // The kernel stops the output at the NC's DC3 and resumes it at DC1 (only DC1: IXANY
    // stays off), and neither reaches the reader.
    if (s.flow == FlowControl::XonXoff) {
        t.c_iflag |= IXON;
        t.c_cc[VSTOP] = 0x13;
        t.c_cc[VSTART] = 0x11;
    }

    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, *speed);
    cfsetospeed(&t, *speed);
    return true;
}

std::unique_ptr<SerialDevice> TermiosSerialHost::Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        switch (e) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
        case EIO: throw Missing(path, e);
        case EBUSY: throw Failure(OpenFailure::Busy, path, e, "in use by another program");
        case EACCES:
        case EPERM: throw Failure(OpenFailure::NotPermitted, path, e, "is the user in the dialout group?");
        default: throw Failure(OpenFailure::Other, path, e);
        }
    }
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        int e = errno;
        ::close(fd);
        if (e == ENOTTY || e == EINVAL) throw Failure(OpenFailure::NotSerial, path, e, "not a serial device");
        throw Failure(OpenFailure::Other, path, e);
    }
    // Other serial programs lock the device the same way, so two never share a line.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) throw Failure(OpenFailure::Busy, path, EBUSY, "locked by another program");
        throw Failure(OpenFailure::Other, path, e);
    }
    // Keeps out programs that do not lock; the superuser passes it, the lock still holds.
    (void)::ioctl(fd, TIOCEXCL);
    // A DC3 the NC sent to a process that is gone (killed mid-feed) leaves the tty's output
    // stopped; nothing would ever restart it.
    (void)::tcflow(fd, TCOON);
    return std::make_unique<TermiosSerialDevice>(fd, path, saved);
}

}  // namespace kald::host
