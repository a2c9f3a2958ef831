#pragma once
// What stands in for the PC-98 and DOS under the program: the text VRAM and the cursor, the
// keyboard BIOS buffer, the mouse driver's view of the pointer, and the one pump through
// which every wait of the program passes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/host/host_key.h"
#include "platform/machine/keybuffer.h"
#include "platform/machine/vram.h"

namespace kald::host {
class Terminal;
class SignalWatch;
}

namespace kald::machine {

struct MouseState {
    int x = 0;  // pixels: a cell is 8 x 16
    int y = 0;
    bool left = false;
    bool right = false;
};

class Machine {
public:
    // terminal may be null (tests): then there is no input and nothing is rendered.
    // signals may be null: then SIGTERM and SIGHUP are not watched.
    explicit Machine(host::Terminal* terminal = nullptr, host::SignalWatch* signals = nullptr);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    TextVram& Vram() { return vram_; }
    const TextVram& Vram() const { return vram_; }
    KeyBuffer& Keys() { return keys_; }
    MouseState& Mouse() { return mouse_; }

    // The cursor of the text screen, 1-based; column 81 is a pending wrap.
    int CursorRow() const { return cursorRow_; }
    int CursorCol() const { return cursorCol_; }
    void SetCursor(int row, int col) { cursorRow_ = row; cursorCol_ = col; }
    void SetCursorVisible(bool on) { cursorVisible_ = on; }
    void SetMousePointerVisible(bool on) { mousePointerVisible_ = on; }
    bool MousePointerVisible() const { return mousePointerVisible_; }

    // The keyboard interrupt hook: sees every key press before the buffer does; returns true
    // when it takes the key. STOP never reaches it: it only sets the break request.
    using KeyHook = std::function<bool(const KeyPress&)>;
    void SetKeyHook(KeyHook hook) { keyHook_ = std::move(hook); }
    bool BreakRequested() const { return breakRequested_; }
    void ClearBreakRequest() { breakRequested_ = false; }
    // Feeds one key press as the keyboard would (the hook first, then the buffer).
    void PressKey(const KeyPress& key);
    void PressHostKey(const host::HostKey& key);
    void RequestBreak() { breakRequested_ = true; }

    // One pass of the pump: takes the terminal's input, acts on signals, renders when the
    // screen changed (at most every kRenderInterval, except when forced), and when nothing
    // happened sleeps on the input descriptors for up to waitMs. Throws ProgramExit when
    // SIGTERM or SIGHUP arrived, or when the terminal went away.
    void Pump(int waitMs);
    // Renders now, whatever the interval (before the program ends, before a long wait).
    void Flush();

    // Other threads (the serial reader) wake a sleeping pump through this.
    void Wake();

    // The bell of the terminal; a bell still sounding is waited for by the caller's timing.
    void Bell();

    // DOS direct console output (INT 21h function 06h): a teletype at the cursor, where CR
    // and LF act apart; used for the bell and the error report.
    void DosConsoleOut(std::uint8_t byte);

    // Whether standard input and output are both a terminal (the report's key wait needs it).
    bool Interactive() const;

    host::Terminal* Terminal() const { return terminal_; }

    static constexpr auto kRenderInterval = std::chrono::milliseconds(30);

private:
    void TakeTerminalEvents();
    void Render(bool force);
    void DosLineFeed();

    host::Terminal* terminal_;
    host::SignalWatch* signals_;
    TextVram vram_;
    KeyBuffer keys_;
    MouseState mouse_;
    KeyHook keyHook_;
    bool breakRequested_ = false;
    int cursorRow_ = 1;
    int cursorCol_ = 1;
    bool cursorVisible_ = true;
    bool mousePointerVisible_ = false;
    int wakeFd_ = -1;
    std::uint64_t renderedGeneration_ = ~0ull;
    int renderedCursorRow_ = 0, renderedCursorCol_ = 0;
    bool renderedMouse_ = false;
    int renderedMouseX_ = -1, renderedMouseY_ = -1;
    std::chrono::steady_clock::time_point lastRender_{};
    std::uint8_t dosLead_ = 0;  // a lead byte waiting for its trail in the teletype
    std::vector<host::TerminalEvent> events_;
};

}  // namespace kald::machine
