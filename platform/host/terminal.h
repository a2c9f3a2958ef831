#pragma once
// The real terminal behind the machine's screen and keyboard. The machine only hands it
// the text VRAM to render and takes decoded events from it.

#include <cstdint>
#include <vector>

#include "platform/host/host_key.h"
#include "platform/machine/vram.h"

namespace kald::host {

struct ScreenImage {
    const machine::TextVram* vram = nullptr;
    int cursorRow = 1;  // 1-based, as the console keeps it (column 81 shows on 80)
    int cursorCol = 1;
    bool cursorVisible = true;
    bool mouseVisible = false;  // the mouse pointer cell, drawn reversed over the VRAM
    int mouseRow = 1;
    int mouseCol = 1;
};

class Terminal {
public:
    virtual ~Terminal() = default;

    // Takes the terminal: raw mode, no echo, our own rendering. Throws std::runtime_error
    // when there is no usable terminal.
    virtual void Start() = 0;
    // Gives it back exactly as it was at Start; the last screen stays visible. Idempotent.
    virtual void Stop() = 0;

    // The descriptor to sleep on for input; -1 when there is none.
    virtual int InputFd() const = 0;
    // Reads what is available without waiting and appends decoded events. A lone ESC is held
    // until its time-out has passed: call again after TimeoutMs().
    virtual void ReadEvents(std::vector<TerminalEvent>& out) = 0;
    // How long the decoder still holds an incomplete sequence; -1 when it holds nothing.
    virtual int TimeoutMs() const = 0;

    // Shows the image. Cheap when nothing changed.
    virtual void Render(const ScreenImage& image) = 0;
    // Redraws everything on the next Render (after a resize, or when the screen was disturbed).
    virtual void Invalidate() = 0;
    virtual void Bell() = 0;
    // The terminal reports mouse events only while the mouse driver is in use.
    virtual void SetMouseReporting(bool on) = 0;
};

}  // namespace kald::host
