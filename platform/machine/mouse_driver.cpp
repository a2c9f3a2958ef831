#include "platform/machine/mouse_driver.h"

#include <algorithm>

#include "platform/host/terminal.h"
#include "platform/machine/machine.h"

namespace kald::machine {

namespace {
// The text cursor a reset gives: a software cursor that inverts the cell under it.
constexpr std::uint16_t kDefaultScreenMask = 0x77FF;
constexpr std::uint16_t kDefaultCursorMask = 0x7700;
constexpr int kLowestHideCount = -32768;
}  // namespace

MouseDriver::MouseDriver(Machine& machine, bool installed)
    : machine_(machine), installed_(installed), screenMask_(kDefaultScreenMask), cursorMask_(kDefaultCursorMask) {}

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
            const MouseState& held = machine_.Mouse();
            machine_.Pump(held.left || held.right ? kHeldWaitMs : 0);
            const MouseState& m = machine_.Mouse();
            regs.bx = static_cast<std::uint16_t>((m.left ? 1 : 0) | (m.right ? 2 : 0));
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
    hideCount_ = -1;
    cursorType_ = 0;
    screenMask_ = kDefaultScreenMask;
    cursorMask_ = kDefaultCursorMask;
}

void MouseDriver::Apply() {
    if (!installed_) return;
    machine_.SetMousePointerVisible(PointerShown());
    // The dialogs hide the pointer for every bit they draw, also while a button is held. Were
    // the terminal to stop reporting then, the release would never be seen and the loop that
    // waits for it would wait for ever; so reporting stops only once the buttons are up.
    const MouseState& m = machine_.Mouse();
    bool report = PointerShown() || (reporting_ && (m.left || m.right));
    if (report == reporting_) return;
    reporting_ = report;
    if (host::Terminal* terminal = machine_.Terminal()) terminal->SetMouseReporting(report);
}

}  // namespace kald::machine
