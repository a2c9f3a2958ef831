/*
 * Every wait runs through Pump, which joins input, signals and drawing on one thread. It takes
 * terminal events and signals, renders, and with a positive wait sleeps in poll, then takes events
 * and renders once more. Key presses pass the hook, then the break test, then the buffer. Render
 * compares the screen with what it last showed and holds changes back to its interval. Wake ends
 * the sleep from another thread through an eventfd.
 */
#include "platform/machine/machine.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

#include "platform/errors.h"
#include "platform/host/signals.h"
#include "platform/host/terminal.h"
#include "platform/machine/keymap.h"
#include "base/sjis.h"

namespace kald::machine {

Machine::Machine(host::Terminal* terminal, host::SignalWatch* signals)
    : terminal_(terminal), signals_(signals), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Machine::~Machine() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

void Machine::Wake() {
    if (wakeFd_ < 0) return;
    std::uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
}

void Machine::PressKey(const KeyPress& key) {
    // Recorded before the hook, so a key the hook takes still updates the shift state.
    keys_.SetShiftByte(key.shift);
    if (keyHook_ && keyHook_(key)) return;
    // CTRL+C that no trap took is the break, as long as GRPH is not held with it.
    if (key.Scan() == scan::C && (key.shift & shift::Ctrl) && !(key.shift & shift::Grph)) {
        RequestBreak();
        return;
    }
    if (!keys_.Push(key)) Bell();
}

void Machine::PressHostKey(const host::HostKey& key) {
    for (const MappedKey& mapped : MapHostKey(key)) {
        if (mapped.stop) RequestBreak();
        else PressKey(mapped.press);
    }
}

void Machine::TakeTerminalEvents() {
    if (!terminal_) return;
    events_.clear();
    terminal_->ReadEvents(events_);
    for (const host::TerminalEvent& event : events_) {
        switch (event.kind) {
            case host::TerminalEvent::Kind::Key:
                PressHostKey(event.key);
                break;
            case host::TerminalEvent::Kind::Mouse:
                // Cells count from 0 here and from 1 in Render: column 79 becomes x 632, and 632 /
                // 8 + 1 gives column 80.
                mouse_.x = event.mouse.col * 8;
                mouse_.y = event.mouse.row * 16;
                mouse_.left = event.mouse.left;
                mouse_.right = event.mouse.right;
                break;
            case host::TerminalEvent::Kind::Resize:
                terminal_->Invalidate();
                break;
            case host::TerminalEvent::Kind::Closed:
                // Nobody is left to answer: end as on a hang-up.
                throw ProgramExit{128 + SIGHUP};
        }
    }
}

void Machine::Pump(int waitMs) {
    TakeTerminalEvents();
    if (signals_) {
        for (int signo : signals_->Take()) {
            if (signo == SIGWINCH) {
                if (terminal_) terminal_->Invalidate();
                // A generation the VRAM does not have makes the next Render see a change, though
                // no cell was written.
                renderedGeneration_ = ~0ull;
            } else {
                // The signal number above 128, as shells report it: SIGTERM, 15, ends with 143.
                throw ProgramExit{128 + signo};
            }
        }
    }
    Render(false);
    if (waitMs <= 0) return;

    pollfd fds[3];
    int n = 0;
    if (terminal_ && terminal_->InputFd() >= 0) fds[n++] = {terminal_->InputFd(), POLLIN, 0};
    if (wakeFd_ >= 0) fds[n++] = {wakeFd_, POLLIN, 0};
    if (signals_ && signals_->Fd() >= 0) fds[n++] = {signals_->Fd(), POLLIN, 0};
    int timeout = waitMs;
    if (terminal_) {
        // A held ESC shortens the sleep, so that the second TakeTerminalEvents comes when its
        // time-out has passed.
        int held = terminal_->TimeoutMs();
        if (held >= 0 && held < timeout) timeout = held;
    }
    // Output waiting for its render interval must not wait for the whole sleep.
    if (vram_.Generation() != renderedGeneration_ && terminal_) {
        auto due = lastRender_ + kRenderInterval - std::chrono::steady_clock::now();
        // The cast drops the fraction, so one is added: 12.7 ms left gives 13, and the Render
        // after the sleep is not still too early.
        int dueMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due).count()) + 1;
        if (dueMs < timeout) timeout = dueMs < 1 ? 1 : dueMs;
    }
    if (n == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        return;
    }
    if (poll(fds, n, timeout) > 0 && wakeFd_ >= 0) {
        // The read sets the counter back to zero, however many Wakes came; left unread, it would
        // end every later sleep at once. When another descriptor ended the sleep, the non-blocking
        // read just fails.
        std::uint64_t count;
        (void)!read(wakeFd_, &count, sizeof count);
    }
    TakeTerminalEvents();
    Render(false);
}

void Machine::Flush() { Render(true); }

void Machine::Render(bool force) {
    if (!terminal_) return;
    bool changed = vram_.Generation() != renderedGeneration_ || cursorRow_ != renderedCursorRow_ ||
                   cursorCol_ != renderedCursorCol_ || mousePointerVisible_ != renderedMouse_ ||
                   (mousePointerVisible_ && (mouse_.x != renderedMouseX_ || mouse_.y != renderedMouseY_));
    if (!changed && !force) return;
    auto now = std::chrono::steady_clock::now();
    // The rendered values stay untouched here, so the change remains pending for a later pass.
    if (!force && now - lastRender_ < kRenderInterval) return;
    host::ScreenImage image;
    image.vram = &vram_;
    image.cursorRow = cursorRow_;
    image.cursorCol = cursorCol_;
    image.cursorVisible = cursorVisible_;
    image.mouseVisible = mousePointerVisible_;
    image.mouseRow = mouse_.y / 16 + 1;
    image.mouseCol = mouse_.x / 8 + 1;
    terminal_->Render(image);
    renderedGeneration_ = vram_.Generation();
    renderedCursorRow_ = cursorRow_;
    renderedCursorCol_ = cursorCol_;
    renderedMouse_ = mousePointerVisible_;
    renderedMouseX_ = mouse_.x;
    renderedMouseY_ = mouse_.y;
    lastRender_ = now;
}

void Machine::Bell() {
    if (terminal_) terminal_->Bell();
}

void Machine::DosLineFeed() {
    // From row 25 the cursor also comes back to row 24, after the scroll.
    if (cursorRow_ >= 24) {
        // The teletype scrolls the same window as the console; row 25 stays where it is.
        vram_.ScrollUp(1, 24);
        cursorRow_ = 24;
    } else {
        ++cursorRow_;
    }
}

void Machine::DosConsoleOut(std::uint8_t byte) {
    // A double-byte character arrives over two calls; the byte after a lead is taken as its trail
    // without the control code test.
    if (dosLead_ == 0) {
        switch (byte) {
            case 0x07: Bell(); return;
            case 0x0D: cursorCol_ = 1; return;
            case 0x0A: DosLineFeed(); return;
            case 0x08: if (cursorCol_ > 1) --cursorCol_; return;
            default: break;
        }
        if (IsLeadByte(byte)) {
            dosLead_ = byte;
            return;
        }
        // The wrap waits for the next character: a CR after a full row still returns to the start
        // of that same row.
        if (cursorCol_ > kColumns) {
            cursorCol_ = 1;
            DosLineFeed();
        }
        vram_.Set(cursorRow_, cursorCol_, byte, attr::White);
        ++cursorCol_;
        return;
    }
    std::uint16_t code = static_cast<std::uint16_t>(dosLead_ << 8 | byte);
    dosLead_ = 0;
    // At column 80 only one cell is left, so the pair moves whole to the next row; at 79 it fits
    // and leaves the cursor at 81.
    if (cursorCol_ > kColumns - 1) {
        cursorCol_ = 1;
        DosLineFeed();
    }
    vram_.Set(cursorRow_, cursorCol_, code, attr::White);
    vram_.Set(cursorRow_, cursorCol_ + 1, code, attr::White | attr::RightHalf);
    cursorCol_ += 2;
}

bool Machine::Interactive() const { return isatty(0) && isatty(1); }

}  // namespace kald::machine
