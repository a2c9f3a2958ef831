#include "pc98/pc98.h"

#include <stdexcept>

#include "base/sjis.h"
#include "pc98/keymap.h"

namespace kald::pc98 {

namespace {

SerialHost* WithWakeUp(const HostParts& host) {
    if (host.serial && !host.wake) throw std::invalid_argument("serial devices need the machine's wake-up");
    return host.serial;
}

}  // namespace

Pc98::Pc98(Clock& clock, const HostParts& host)
    : clock_(clock),
      terminal_(host.terminal),
      signals_(host.signals),
      wake_(host.wake),
      files_(host.files),
      terminalMouse_(host.terminalMouse),
      interactive_(host.interactive),
      drives_(host.drive),
      mouseDriver_(*this, host.mouseDriver, host.terminalMouse),
      serial_(clock_, WithWakeUp(host), [this] { Wake(); }),
      interrupts_(*this, drives_, data_, mouseDriver_) {}

Pc98::~Pc98() { serial_.Close(); }

void Pc98::Wake() {
    // Only a wait that sleeps needs the nudge; while the program works it finds the data
    // itself, and the line costs it no system call. What this thread delivered was stored
    // before the fence, and the wait stores sleeping_ before its fence and looks at the ring
    // after it: of the two threads, at least one sees the other's store, so either the wait
    // finds the data without sleeping or this finds it asleep and wakes it. (The ring's mutex
    // between the two is no such order: its release lets the load below come first.)
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!wake_ || !sleeping_.load(std::memory_order_relaxed)) return;
    wake_->Raise();
}

void Pc98::PressKey(const KeyPress& key) {
    if (keyHook_ && keyHook_(key)) return;
    // CTRL+C that no trap took is the break, as long as GRPH is not held with it.
    if (key.Scan() == scan::C && (key.shift & shift::Ctrl) && !(key.shift & shift::Grph)) {
        RequestBreak();
        return;
    }
    if (!keys_.Push(key)) Bell();
}

void Pc98::PressHostKey(const HostKey& key) {
    for (const MappedKey& mapped : MapHostKey(key)) {
        if (mapped.stop) RequestBreak();
        else PressKey(mapped.press);
    }
}

void Pc98::TakeTerminalEvents() {
    if (!terminal_) return;
    events_.clear();
    terminal_->ReadEvents(events_);
    for (const TerminalEvent& event : events_) {
        ++activity_;
        switch (event.kind) {
            case TerminalEvent::Kind::Key:
                PressHostKey(event.key);
                break;
            case TerminalEvent::Kind::Mouse: {
                // Without the terminal's mouse, what looks like a report is not the
                // operator's doing (another program's mode left on): nothing moves.
                if (!terminalMouse_) break;
                ++mouseActivity_;
                bool wasHeld = mouse_.left || mouse_.right;
                mouse_.x = event.mouse.col * 8;
                mouse_.y = event.mouse.row * 16;
                if (event.mouse.left && !mouse_.left) mouse_.leftPressed = true;
                if (event.mouse.right && !mouse_.right) mouse_.rightPressed = true;
                mouse_.left = event.mouse.left;
                mouse_.right = event.mouse.right;
                if (wasHeld && !mouse_.left && !mouse_.right) {
                    mouse_.released = clock_.Now();
                    // A dialog that closed with the button held left the terminal reporting
                    // the mouse until its release; the release may come when nobody calls the
                    // driver any more (the menu), so the driver settles here.
                    mouseDriver_.Settle();
                }
                break;
            }
            case TerminalEvent::Kind::Resize:
                terminal_->Invalidate();
                renderedGeneration_ = ~0ull;
                break;
            case TerminalEvent::Kind::Closed:
                // Nobody is left to answer: the machine ends as on a hang-up.
                if (!ending_) ending_ = Ending{0, true};
                break;
        }
    }
}

void Pc98::TakeSignals() {
    if (!signals_) return;
    for (const HostSignal& signal : signals_->Take()) {
        ++activity_;
        if (signal.resize) {
            if (terminal_) terminal_->Invalidate();
            renderedGeneration_ = ~0ull;
        } else if (!ending_) {
            ending_ = Ending{signal.number, false};
        }
    }
}

void Pc98::Look(Clock::TimePoint now, ReadCue serial) {
    serial_.Receive(now, serial);
    TakeTerminalEvents();
    TakeSignals();
    if (terminal_ && terminal_->OutputPending()) terminal_->FlushOutput();
    if (auto due = RenderDue(); due && *due <= now) Render(now, false);
    if (beat_.due)
        if (const auto due = beat_.due(); due && *due <= now) beat_.run(now);
}

bool Pc98::LookIfDue() {
    auto now = clock_.Now();
    if (now >= nextLook_) {
        nextLook_ = now + kLookInterval;
        Look(now, ReadCue::Look);
    }
    return ending_.has_value();
}

bool Pc98::ScreenChanged() const {
    return vram_.Generation() != renderedGeneration_ || cursorRow_ != renderedCursorRow_ ||
           cursorCol_ != renderedCursorCol_ || mousePointerVisible_ != renderedMouse_ ||
           (mousePointerVisible_ && (mouse_.x != renderedMouseX_ || mouse_.y != renderedMouseY_));
}

std::optional<Clock::TimePoint> Pc98::RenderDue() const {
    if (!terminal_ || !ScreenChanged()) return std::nullopt;
    return lastRender_ + kRenderInterval;
}

void Pc98::Flush() {
    Render(clock_.Now(), true);
    if (terminal_ && terminal_->OutputPending()) terminal_->FlushOutput();
}

void Pc98::Render(Clock::TimePoint now, bool force) {
    if (!terminal_ || (!force && !ScreenChanged())) return;
    ScreenImage image;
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

void Pc98::Bell() {
    const Clock::TimePoint now = clock_.Now();
    if (now < bellEnds_) return;
    bellEnds_ = now + kBellLength;
    if (terminal_) terminal_->Bell();
}

void Pc98::DosLineFeed() {
    if (cursorRow_ >= kWindowRows) {
        // The teletype scrolls the same window as the console; row 25 stays where it is.
        vram_.ScrollUp(1, kWindowRows);
        cursorRow_ = kWindowRows;
    } else {
        ++cursorRow_;
    }
}

void Pc98::DosConsoleOut(std::uint8_t byte) {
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
    if (cursorCol_ > kColumns - 1) {
        cursorCol_ = 1;
        DosLineFeed();
    }
    vram_.Set(cursorRow_, cursorCol_, code, attr::White);
    vram_.Set(cursorRow_, cursorCol_ + 1, code, attr::White | attr::RightHalf);
    cursorCol_ += 2;
}

}  // namespace kald::pc98
