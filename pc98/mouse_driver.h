#pragma once
// Our mouse driver behind INT 33h: the pointer is the terminal's mouse, positions are in the
// driver's pixels (a text cell is 8 x 16 on the 640 x 400 screen), and the pointer is shown
// and hidden with the driver's hide counter. The terminal reports the mouse only while the
// pointer is shown, so that with no dialog open the user can select text in the terminal
// as usual.

#include <chrono>
#include <cstdint>

#include "base/registers.h"

namespace kald::pc98 {

class Pc98;

class MouseDriver {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 400;
    // How long a state read takes while a button is held and the mouse does not move: the
    // dialogs follow a held button in loops that read nothing but the mouse, and a press held
    // on a list's frame moves one entry per read, at the pace of a scroll bar's arrow. A move
    // of the mouse ends the read at once, so a drag follows the pointer.
    static constexpr auto kHeldPace = std::chrono::milliseconds(70);

    // Without a driver installed, INT 33h is a bare return: every register stays as it was,
    // so the presence test's reset comes back with AX = 0. Without terminalReports the
    // terminal's mouse is never asked for: the driver answers, but nothing moves or presses.
    explicit MouseDriver(Pc98& machine, bool installed = true, bool terminalReports = true);

    bool Installed() const { return installed_; }

    // One INT 33h call. Returns false for a function this driver does not have, leaving the
    // registers as they were.
    //   0000h reset: AX = FFFFh, BX = 2 buttons; the pointer is hidden (hide counter -1) and
    //         the text cursor masks go back to their defaults. The pointer stays where the
    //         terminal's mouse is: there is no pointer of ours to move.
    //   0001h show: the hide counter counts up, but not past 0; the pointer shows at 0.
    //   0002h hide: the hide counter counts down.
    //   0003h state: takes the terminal's input first (the dialogs wait for a release in
    //         loops that do nothing else), then BX = buttons (bit 0 left, bit 1 right),
    //         CX = x in 0..639, DX = y in 0..399. A button pressed since the last read counts
    //         as held once, even when its release has come too (a tap).
    //   000Ah text cursor: BX = type, CX = screen mask, DX = cursor mask, kept as given.
    bool Call(Registers& regs);

    // Switches the terminal's mouse reporting off once the pointer is hidden and no button
    // is held any more (see Apply). Called after every interrupt the machine answers, and
    // when a button is released.
    void Settle() { Apply(); }

    bool PointerShown() const { return hideCount_ == 0; }
    bool Reporting() const { return reporting_; }
    std::uint16_t ScreenMask() const { return screenMask_; }
    std::uint16_t CursorMask() const { return cursorMask_; }

private:
    void Reset();
    void Apply();

    Pc98& pc98_;
    bool installed_;
    bool terminalReports_;
    int hideCount_ = -1;
    bool reporting_ = false;
    std::uint16_t cursorType_ = 0;
    std::uint16_t screenMask_ = 0;
    std::uint16_t cursorMask_ = 0;
};

}  // namespace kald::pc98
