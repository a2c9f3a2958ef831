#pragma once
// The simulated NC machine on one line: it takes in programs the PC punches to it and
// punches its own program out to the PC, on a thread of its own.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "tools/ncsim/control_buffer.h"
#include "tools/ncsim/fd.h"
#include "tools/ncsim/reader.h"

namespace kald::ncsim {

enum class LineKind {
    PtyMaster,  // the PC opens and closes the slave; the machine follows it
    Device,     // a real serial device: the line is there from the start
    Socket,     // a PC's TCP connection: the line opens with it, and the machine stops when it closes
};

// When the machine punches without being asked.
enum class AutoPunch {
    Off,
    Once,      // the first time the delay has passed (after the line opened, on a pty); one left
               // out or broken off does not count, and the next open arms it again
    EachOpen,  // on a pty: every time the PC opens the line and the delay passes
};

enum class SimEventKind {
    LineOpened,         // the PC opened its port (pty, socket)
    LineClosed,         // the PC closed its port (pty, socket)
    LineMismatch,       // the PC set its port to another speed than the machine's (pty only)
    PunchWaiting,       // a punch was asked for while the line is closed; it starts at the open
    PunchStarted,
    PunchFinished,      // every byte has been written (on a device: has left it)
    PunchAborted,       // the PC closed the line before the end
    PunchSkipped,       // a punch left out: an automatic one while the PC was sending, or one asked for while a program came in
    ReceptionStarted,   // DC2 arrived
    ReceptionAborted,   // the PC closed the line before DC4
    ProgramStored,      // DC4 arrived and the program is in its file
    ProgramLost,        // DC4 arrived after an overrun: nothing is stored
    StoreFailed,
    LineFailed,         // the device broke down; the machine has stopped
};

struct SimEvent {
    SimEventKind kind{};
    std::string message;             // one line for the operator, without a prefix
    std::filesystem::path file;      // ProgramStored
    Reception reception;             // ProgramStored, ProgramLost, ReceptionAborted
    FlowReport flow;                 // the same, with XON/XOFF
    std::size_t bytes = 0;           // punched so far or in all; received
};

struct SimulatorOptions {
    LineKind line = LineKind::PtyMaster;
    int speed = 9600;             // the machine's line speed, one of LineSpeeds()
    bool followPcSpeed = false;   // pty: run at whatever speed the PC set its port to
    bool pacing = true;           // send no faster than the line would carry the bytes
    // The character format of the line. With 7 data bits the UART adds and checks the parity:
    // the characters come without it, and a character it found wrong is counted as one.
    int dataBits = 8;
    char parity = 'N';
    // XON/XOFF on a program coming in: the control's buffer and the rate it works it.
    std::optional<BufferSettings> buffer;
    std::filesystem::path storeFolder = ".";
    std::string punchProgram;     // plain text; empty: the machine has nothing to punch
    std::string punchName = "the program";  // how messages call it
    std::size_t badParityEvery = 0;         // flip the parity of every N-th character punched
    AutoPunch autoPunch = AutoPunch::Off;
    std::chrono::milliseconds punchDelay{0};
    // What the machine reads the time from and sleeps on: the punch's pacing and delay, the
    // look at a closed line. Required (std::invalid_argument); it must outlive the machine.
    Clock* clock = nullptr;
    // Called on the machine's thread; it must not call Stop().
    std::function<void(const SimEvent&)> onEvent;
};

class NcSimulator {
public:
    // Starts the machine on the descriptor, which stays the caller's and must outlive the
    // machine; it is made non-blocking. Throws PunchError when punchProgram cannot be
    // punched, std::invalid_argument for a speed not in LineSpeeds(),
    // std::system_error when the thread's wake-up cannot be made.
    NcSimulator(int fd, SimulatorOptions options);
    ~NcSimulator();
    NcSimulator(const NcSimulator&) = delete;
    NcSimulator& operator=(const NcSimulator&) = delete;

    // Punches the program out (again), in place of an automatic punch still waiting for its
    // delay. Ignored while a punch runs or waits for the line, while a program comes in, or
    // with nothing to punch.
    void Punch();
    // Stops the machine and waits for its thread. Idempotent.
    void Stop();

private:
    static Clock& TheClock(Clock* clock);
    // How the PC's end of the line stands, as the machine sees it.
    enum class LineState {
        Closed,   // on a pty: no one holds the slave open
        Open,     // the PC may still be setting its port up
        Checked,  // open, and the PC's port looked at: a transfer has begun, so it is set up by now
    };
    // Where the machine's own punch stands. One punch at a time: an automatic one waiting for
    // its delay gives way to one asked for.
    enum class PunchState {
        Idle,
        Pending,  // asked for while the line was closed: starts when the PC opens it
        Armed,    // the automatic punch waits for its delay to pass
        Forgone,  // armed, but the PC began to send in the delay: when it is over, the punch is left out
        Running,  // the bytes go out as fast as the pacing lets them
        Blocked,  // running, but the line took no more: waits for it to be writable
    };
    // The punch under way (Running, Blocked).
    struct PunchRun {
        bool automatic = false;  // a finished one ends AutoPunch::Once
        std::size_t sent = 0;
        int rate = 0;
        Clock::TimePoint start{};
    };

    void Run();
    void Wake();  // gets the machine's thread out of its wait
    void Wait();
    void Emit(SimEventKind kind, std::string message, std::size_t bytes = 0, Reception reception = {},
              std::filesystem::path file = {}, FlowReport flow = {}) const;
    bool LineOpen() const { return line_ != LineState::Closed; }
    void OnLineOpened();
    void OnLineClosed();
    void OnPunchAsked();
    void OnPunchDue();
    bool ReadLine();
    void Received(std::uint8_t b);
    void Record(std::uint8_t b);
    // Sends the DC3 or DC1 the control's buffer asks for now; false when the line failed.
    bool AnswerFlow();
    // Sends DC1 to a line the control has stopped.
    void AnswerStart();
    void StartPunch(bool automatic);
    bool WritePunch();
    void FinishPunch();
    void CheckPcLine();
    int PunchRate() const;

    const int fd_;
    const SimulatorOptions options_;
    Clock& clock_;
    const std::vector<std::uint8_t> stream_;
    UniqueFd wake_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> punchAsked_{false};

    // Owned by the machine's thread.
    LineState line_ = LineState::Closed;
    PunchState punch_ = PunchState::Idle;
    AutoPunch autoPunch_;         // Once turns Off when its punch has gone out whole
    Clock::TimePoint autoDue_{};  // Armed, Forgone
    PunchRun run_;
    TapeReader reader_;
    std::optional<ControlBuffer> buffer_;
    int mark_ = 0;  // a UART's parity mark under way: 1 after FFh, 2 after FFh 00h

    std::thread thread_;
};

}  // namespace kald::ncsim
