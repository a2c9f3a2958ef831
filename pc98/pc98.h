#pragma once
// What stands in for the PC-98 and DOS under the program: the text VRAM and its cursor, the
// keyboard with its BIOS buffer, shift byte and STOP key, the mouse, COM1, the drives and
// files of DOS, the data segment and the interrupt handlers; and the one wait through which
// every wait of the program passes.
//
// The wait blocks until something can change the program's state: a key, a mouse report,
// serial data, a signal, a resize, room on a device written to, or the next moment that
// something is due (the caller's time-out, the screen's next render, a held ESC). Nothing
// wakes it just to look, so a program polling in a loop costs nothing while nothing happens.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "pc98/data_segment.h"
#include "pc98/drives.h"
#include "pc98/host_drive.h"
#include "pc98/host_files.h"
#include "pc98/host_key.h"
#include "pc98/interrupts.h"
#include "pc98/keybuffer.h"
#include "pc98/mouse_driver.h"
#include "pc98/serial_port.h"
#include "pc98/signal_source.h"
#include "pc98/terminal.h"
#include "pc98/vram.h"
#include "pc98/wake_up.h"

namespace kald::pc98 {

// What the host lends the machine besides its clock. Null parts are not there: no terminal
// (nothing is rendered, no input), no signals watched, no serial devices, no disk (only A:
// over "/", with nothing on it) and no files (every open fails). Serial devices need the
// wake-up: one that reads on a thread of its own wakes the wait through it.
struct HostParts {
    Terminal* terminal = nullptr;
    SignalSource* signals = nullptr;
    SerialHost* serial = nullptr;
    WakeUp* wake = nullptr;
    HostDrive* drive = nullptr;
    HostFiles* files = nullptr;
    bool mouseDriver = true;    // false: INT 33h is a bare return, as without a driver
    bool terminalMouse = true;  // false: the terminal's mouse reporting is never switched on
    bool interactive = false;   // standard input and output are both a terminal
};

struct MouseState {
    int x = 0;  // pixels: a cell is 8 x 16
    int y = 0;
    bool left = false;
    bool right = false;
    // A press seen since the driver was last asked: a tap whose release came in the same
    // report still counts as pressed once.
    bool leftPressed = false;
    bool rightPressed = false;
    Clock::TimePoint released{};  // when a button last went up
};

// What a wait waits for; it ends as soon as one of them holds.
struct WaitFor {
    // The caller's condition, looked at on every pass; null: none. A wait given no end at
    // all (no condition, no STOP key, no time, nothing written to) ends on activity, so that
    // it never sleeps for good by mistake. A look that must not wait is LookNow.
    std::function<bool()> ready;
    // The STOP key's break ends the wait.
    bool stopKey = false;
    // A key with this character code, wherever it stands in the buffer, is taken out of it
    // and ends the wait.
    std::optional<std::uint8_t> abandonKey;
    std::optional<Clock::TimePoint> until;
    // A descriptor written to: the wait ends when it takes output again.
    int writable = -1;
    // A descriptor read from: the wait ends when it has input (or its end, or an error).
    int readable = -1;
    // Anything from outside ends the wait (a key, a mouse report, a resize, a signal): for a
    // read that must not wait, but need not answer before something has happened. Where
    // input can only be looked for, not slept on (no terminal, or a scripted one), one look
    // is all there is.
    bool activity = false;
};

enum class WaitEnd { Ready, Break, Abandoned, Deadline, Writable, Readable, Ending };

// Why the machine cannot go on: a signal that ends the program arrived, or the terminal went
// away. What the program makes of it is the services' business.
struct Ending {
    int signal = 0;             // the signal's number, as the host gave it; 0 for the terminal
    bool terminalGone = false;
};

class Pc98 {
public:
    // Throws std::invalid_argument for serial devices without the wake-up.
    explicit Pc98(Clock& clock, const HostParts& host = {});
    ~Pc98();
    Pc98(const Pc98&) = delete;
    Pc98& operator=(const Pc98&) = delete;

    Clock& GetClock() const { return clock_; }
    Terminal* GetTerminal() const { return terminal_; }

    TextVram& Vram() { return vram_; }
    const TextVram& Vram() const { return vram_; }
    KeyBuffer& Keys() { return keys_; }
    MouseState& Mouse() { return mouse_; }

    DataSegment& GetDataSegment() { return data_; }
    MouseDriver& GetMouseDriver() { return mouseDriver_; }
    Drives& GetDrives() { return drives_; }
    Interrupts& GetInterrupts() { return interrupts_; }
    SerialPort& GetSerialPort() { return serial_; }
    // The files of the host; without any, every open fails as on a disk that is not there.
    HostFiles* GetHostFiles() const { return files_; }

    // The cursor of the text screen, 1-based; column 81 is a pending wrap.
    int CursorRow() const { return cursorRow_; }
    int CursorCol() const { return cursorCol_; }
    void SetCursor(int row, int col) {
        cursorRow_ = row;
        cursorCol_ = col;
    }
    void SetMousePointerVisible(bool on) { mousePointerVisible_ = on; }
    bool MousePointerVisible() const { return mousePointerVisible_; }

    // The keyboard interrupt hook: sees every key press before the buffer does; returns true
    // when it takes the key. STOP never reaches it: it only requests the break.
    using KeyHook = std::function<bool(const KeyPress&)>;
    void SetKeyHook(KeyHook hook) { keyHook_ = std::move(hook); }
    bool BreakRequested() const { return breakRequested_; }
    void ClearBreakRequest() { breakRequested_ = false; }
    void RequestBreak() { breakRequested_ = true; }
    // Feeds one key press as the keyboard would (the hook first, then the buffer).
    void PressKey(const KeyPress& key);
    void PressHostKey(const HostKey& key);

    // The one wait. Ends early, with WaitEnd::Ending, once the machine cannot go on.
    WaitEnd Wait(const WaitFor& what);
    // One look at the outside world now (input, signals, the screen's render when due),
    // without waiting.
    void LookNow();
    // Looks at the outside world without waiting (input, signals, the screen's render), at
    // most every kLookInterval: a program that never waits (a transfer the line keeps up
    // with) still shows its screen and hears its keys and signals. Cheap enough for every
    // step of the program. True once the machine cannot go on.
    bool Tick() {
        // The clock is read only every so many steps: a transfer takes several steps a byte.
        constexpr unsigned kStepsPerLook = 64;
        if (++ticks_ % kStepsPerLook != 0) return ending_.has_value();
        return LookIfDue();
    }
    const std::optional<Ending>& Ended() const { return ending_; }

    // Something of the host's own that falls due now and then while the program runs (the
    // progress line of a transfer from a script): the wait sleeps no later than its time, and
    // a look that finds the time come runs it, whatever the program is doing then.
    struct Beat {
        std::function<std::optional<Clock::TimePoint>()> due;  // none: nothing is due
        std::function<void(Clock::TimePoint now)> run;
    };
    void SetBeat(Beat beat) { beat_ = std::move(beat); }

    // Counts the waits begun: the program may have seen the world change since a count.
    std::uint64_t Waits() const { return waits_; }
    std::uint64_t MouseActivity() const { return mouseActivity_; }

    // Renders now, whatever the interval (before the program ends).
    void Flush();
    // Other threads (a serial device's own reader) wake a sleeping wait through this.
    void Wake();

    // The buzzer: it sounds one bell at a time, and a bell rung while it sounds is part of
    // it. Nothing ever waits for it, so a flood of bells (text pasted past the end of a line
    // entry, BEL bytes received from the line) holds up neither the screen nor the line.
    void Bell();
    static constexpr auto kBellLength = std::chrono::milliseconds(100);

    // DOS direct console output (INT 21h function 06h): a teletype at the cursor, where CR
    // and LF act apart; used for the bell and the error report.
    void DosConsoleOut(std::uint8_t byte);

    // Whether standard input and output are both a terminal (the report's key wait needs it).
    bool Interactive() const { return interactive_; }

    static constexpr auto kRenderInterval = std::chrono::milliseconds(30);
    static constexpr auto kLookInterval = std::chrono::milliseconds(10);
    // How often a terminal without a descriptor (a scripted one) is looked at while waiting.
    static constexpr auto kScriptedLook = std::chrono::milliseconds(10);

private:
    bool LookIfDue();
    // One look: the line read in the wait (as the cue allows), the terminal's input, the
    // signals, output the terminal can take now, and the render when it is due.
    void Look(Clock::TimePoint now, ReadCue serial);
    void TakeTerminalEvents();
    void TakeSignals();
    bool ScreenChanged() const;
    void Render(Clock::TimePoint now, bool force);
    std::optional<Clock::TimePoint> RenderDue() const;
    void DosLineFeed();

    Clock& clock_;
    Terminal* terminal_;
    SignalSource* signals_;
    WakeUp* wake_;
    HostFiles* files_;
    bool terminalMouse_;
    bool interactive_;

    TextVram vram_;
    KeyBuffer keys_;
    MouseState mouse_;
    KeyHook keyHook_;
    bool breakRequested_ = false;
    int cursorRow_ = 1;
    int cursorCol_ = 1;
    bool cursorVisible_ = true;
    bool mousePointerVisible_ = false;
    std::optional<Ending> ending_;
    std::uint64_t activity_ = 0;
    std::uint64_t mouseActivity_ = 0;
    std::uint64_t waits_ = 0;

    std::atomic<bool> sleeping_{false};
    unsigned ticks_ = 0;
    Clock::TimePoint nextLook_{};

    std::uint64_t renderedGeneration_ = ~0ull;
    int renderedCursorRow_ = 0, renderedCursorCol_ = 0;
    bool renderedMouse_ = false;
    int renderedMouseX_ = -1, renderedMouseY_ = -1;
    Clock::TimePoint lastRender_{};
    std::uint8_t dosLead_ = 0;  // a lead byte waiting for its trail in the teletype
    Clock::TimePoint bellEnds_{};
    std::vector<TerminalEvent> events_;
    Beat beat_;

    DataSegment data_;
    Drives drives_;
    MouseDriver mouseDriver_;
    SerialPort serial_;
    Interrupts interrupts_;
};

}  // namespace kald::pc98
