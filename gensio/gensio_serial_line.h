#pragma once
// The parts of a network line, shared by the files that make it up: the loop's thread and its
// set-up (gensio_serial.cpp), RFC 2217's settings and line state (gensio_serial_rfc2217.cpp),
// the connection's socket (gensio_serial_socket.cpp), the output and its pace
// (gensio_serial_output.cpp).

#include "base/clock.h"
#include "base/line_pace.h"
#include "gensio/gensio_serial.h"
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

namespace kald::host::gensio_line {

using pc98::FlowControl;
using pc98::LineSettings;
using pc98::OpenFailure;
using pc98::ReceiveSink;
using pc98::SerialDevice;
using pc98::SerialOpenError;
namespace line_error = pc98::line_error;
using namespace std::chrono_literals;

using namespace std::chrono_literals;

// A server that has not answered by then is not going to.
constexpr auto kConnectTimeout = 5s;
constexpr auto kSettingsTimeout = 5s;
// As the local device's reader does: after data came, the line gathers a few milliseconds
// before it is looked at again, so the program is woken for a handful of bytes, not each one.
constexpr gensio_time kGather = {0, 4'000'000};
constexpr auto kGatherTime = 4ms;
// A line that brought this much in the last kGatherTime is busy: it is looked at again after
// kBusyGather, as the ring's room is when it was full.
constexpr std::size_t kBusyBytes = 640;
constexpr gensio_time kBusyGather = {0, 1'000'000};
// Output gathers a millisecond before it goes out, so a send that hands over a byte at a time
// still leaves in runs, not one TCP segment a byte, while a fast one is not held up by it.
constexpr gensio_time kSendGather = {0, 1'000'000};
// With flow control, what output may run ahead of the line's speed: what the NC can still get
// after its DC3 (or CTS off), beside what the network holds just then.
constexpr double kPacedLead = 4;
// Without it, output still goes at the line's speed, or the server would take in at once what
// its line carries for minutes, and the send be done long before the NC has it; it runs
// ahead a little more, so that it goes in runs of a few milliseconds.
constexpr double kFreeLead = 64;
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
constexpr std::size_t kReadBuffer = 65536;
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

inline gensio_time GensioTime(std::chrono::nanoseconds d) {
    return {static_cast<std::int64_t>(d.count() / 1'000'000'000), static_cast<std::int32_t>(d.count() % 1'000'000'000)};
}

// The settings RFC 2217 carries that the server answers with its line's own, in the order they
// are asked for.
enum Setting { kBaud, kDataSize, kParity, kStopBits, kFlow, kSettings };

// What the kernel still holds of the output of a socket: not yet acknowledged by the peer.
std::optional<std::size_t> SocketBacklog(int fd);

class GensioLine final : public SerialDevice {
public:
    GensioLine(NetAddress address, Clock& clock)
        : address_(std::move(address)), where_(address_.Where()), clock_(clock) {}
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
    // What was handed over and has not left: the connection's and the server's line's.
    std::size_t HandedOverLeft();
    // Asks the server a question whose answer shows it has read all output before it.
    void Probe();

    static void Timer(gensio_timer* timer, void* data);

    const NetAddress address_;
    const std::string where_;
    const bool rfc2217_ = address_.kind == NetAddress::Kind::Rfc2217;
    Clock& clock_;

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
    // When the server's line has carried all that was handed over, at the line's speed (the
    // pace's figure, for the program's thread), and that speed.
    std::atomic<Clock::Duration::rep> wireClear_{0};
    std::atomic<double> perSecond_{1};
    // The loop moves output from queued_ to the connection and the line's pace together under
    // it, and OutputQueued reads both under it: read apart, one write's worth could be counted
    // in both places, or in neither.
    std::mutex handOver_;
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

    Clock::TimePoint negotiationEnd_{};
    bool watching_ = false;  // the wake-up and the pipe are the selector's
    ReceiveSink* sink_ = nullptr;
    std::vector<std::uint8_t> held_;  // received before there was a sink
    std::size_t recentBytes_ = 0;     // what came since recentSince_
    Clock::TimePoint recentSince_{};
    bool busy_ = false;
    bool lostUnheard_ = false;
    std::vector<std::uint8_t> pending_;
    std::size_t pendingAt_ = 0;
    bool suspended_ = false;  // the server asked for a pause in output
    // With flow control the line carries the characters at the line's speed, as a UART does,
    // and holds them at the NC's DC3 (or CTS off) where the server passes that on: nothing
    // waits in the server to reach the NC at once when the line goes on.
    FlowControl flow_ = FlowControl::None;
    LinePace pace_;
    bool paced_ = false;  // set up: its speed is known
    bool ncStopped_ = false;  // DC3 came, DC1 not yet
    bool ctsOff_ = false;
    gensio_timer* paceTimer_ = nullptr;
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

}  // namespace kald::host::gensio_line
