#include "pc98/mouse_driver.h"

#include <algorithm>

#include "pc98/pc98.h"
#include "pc98/terminal.h"

namespace kald::pc98 {

namespace {
// The text cursor a reset gives: a software cursor that inverts the cell under it.
constexpr std::uint16_t kDefaultScreenMask = 0x77FF;
constexpr std::uint16_t kDefaultCursorMask = 0x7700;
constexpr int kLowestHideCount = -32768;
}  // namespace

MouseDriver::MouseDriver(Pc98& machine, bool installed, bool terminalReports)
    : pc98_(machine),
      installed_(installed),
      terminalReports_(terminalReports),
      screenMask_(kDefaultScreenMask),
      cursorMask_(kDefaultCursorMask) {}

bool MouseDriver::Call(Registers& regs) {
    if (!installed_) return true;
    switch (regs.ax) {
        case 0x0000:
            Reset();
            regs.ax = 0xFFFF;
            regs.bx = 2;
            break;
        case 0x0001:
            if (hideCount_ < 0) ++hideCount_;
            break;
        case 0x0002:
            if (hideCount_ > kLowestHideCount) --hideCount_;
            break;
        case 0x0003: {
            MouseState& m = pc98_.Mouse();
            if (m.left || m.right) {
                WaitFor what;
                const std::uint64_t seen = pc98_.MouseActivity();
                what.ready = [this, seen] { return pc98_.MouseActivity() != seen; };
                what.until = pc98_.GetClock().Now() + kHeldPace;
                pc98_.Wait(what);
            } else {
                pc98_.LookNow();
            }
            bool left = m.left || m.leftPressed;
            bool right = m.right || m.rightPressed;
            m.leftPressed = m.rightPressed = false;
            regs.bx = static_cast<std::uint16_t>((left ? 1 : 0) | (right ? 2 : 0));
            regs.cx = static_cast<std::uint16_t>(std::clamp(m.x, 0, kWidth - 1));
            regs.dx = static_cast<std::uint16_t>(std::clamp(m.y, 0, kHeight - 1));
            break;
        }
        case 0x000A:
            cursorType_ = regs.bx;
            screenMask_ = regs.cx;
            cursorMask_ = regs.dx;
            break;
        default:
            return false;
    }
    Apply();
    return true;
}

void MouseDriver::Reset() {
    MouseState& m = pc98_.Mouse();
    m.leftPressed = m.rightPressed = false;
    hideCount_ = -1;
    cursorType_ = 0;
    screenMask_ = kDefaultScreenMask;
    cursorMask_ = kDefaultCursorMask;
}

void MouseDriver::Apply() {
    if (!installed_) return;
    pc98_.SetMousePointerVisible(PointerShown());
    // The dialogs hide the pointer for every bit they draw, also while a button is held. Were
    // the terminal to stop reporting then, the release would never be seen and the loop that
    // waits for it would wait for ever; so reporting stops only once the buttons are up.
    const MouseState& m = pc98_.Mouse();
    bool report = terminalReports_ && (PointerShown() || (reporting_ && (m.left || m.right)));
    if (report == reporting_) return;
    reporting_ = report;
    if (Terminal* terminal = pc98_.GetTerminal())
        terminal->SetMouseReporting(report ? MouseReporting::Motion : MouseReporting::Off);
}

}  // namespace kald::pc98
