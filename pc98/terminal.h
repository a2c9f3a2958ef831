#pragma once
// The real terminal behind the machine's screen and keyboard, as the machine needs it: the
// text VRAM rendered, input decoded into events. The host implements it.

#include <optional>
#include <vector>

#include "base/clock.h"
#include "pc98/host_key.h"
#include "pc98/vram.h"

namespace kald::pc98 {

struct ScreenImage {
    const TextVram* vram = nullptr;
    int cursorRow = 1;  // 1-based, as the console keeps it (column 81 shows on 80)
    int cursorCol = 1;
    bool cursorVisible = true;
    bool mouseVisible = false;  // the mouse pointer's cell, shown as the driver's text cursor
    int mouseRow = 1;
    int mouseCol = 1;
};

// What the terminal reports of the mouse: nothing, or presses, releases and every motion
// (so that the pointer can follow the mouse).
enum class MouseReporting { Off, Motion };

class Terminal {
public:
    virtual ~Terminal() = default;

    // Takes the terminal: raw mode, no echo, our own rendering. Throws std::runtime_error
    // when there is no usable terminal.
    virtual void Start() = 0;
    // Gives it back exactly as it was at Start; the last screen stays visible. Idempotent.
    virtual void Stop() = 0;

    // The descriptor to sleep on for input; -1 when there is none (input is then looked for
    // on every pass of a wait).
    virtual int InputFd() const = 0;
    // Reads what is available without waiting and appends decoded events. A lone ESC is held
    // until InputHeldUntil() has passed: read again then.
    virtual void ReadEvents(std::vector<TerminalEvent>& out) = 0;
    virtual std::optional<Clock::TimePoint> InputHeldUntil() const = 0;

    // Shows the image; cheap when nothing changed. While the terminal takes no output (XOFF,
    // a frozen connection) nothing is written: the screen catches up once it takes output
    // again.
    virtual void Render(const ScreenImage& image) = 0;
    // Redraws everything on the next Render (after a resize, or when the screen was disturbed).
    virtual void Invalidate() = 0;
    virtual void Bell() = 0;
    virtual void SetMouseReporting(MouseReporting mode) = 0;

    // Output written but not yet taken by the terminal: the machine sleeps on OutputFd()
    // for room while there is some, and hands it on with FlushOutput().
    virtual bool OutputPending() const { return false; }
    virtual int OutputFd() const { return -1; }
    virtual void FlushOutput() {}
};

}  // namespace kald::pc98
