#pragma once
// The mouse driver, reached only through INT 33h: the presence test, the reset, the text
// cursor, showing and hiding the pointer, and the position with the two buttons.

#include <cstdint>

#include "services/console.h"
#include "services/errors.h"
#include "services/interrupt.h"

namespace kald::mouse {

class Mouse {
public:
    Mouse(Console& console, const ErrorMechanism& errors, const InterruptDoor& door)
        : console_(console), errors_(errors), door_(door) {}

    // INT 33h with AX, BX, CX and DX loaded from the four values (BP, SI, DI and the flags 0);
    // the registers as the driver left them are written back into them.
    void MouseCall(std::int16_t& ax, std::int16_t& bx, std::int16_t& cx, std::int16_t& dx);

    // -1 when a driver answers. Once one has, the driver is not asked again; without one,
    // every test asks again with a reset.
    std::int16_t MousePresent();

    // Each of these raises 68 when no driver answers.
    void MouseReset();
    // Hides the pointer, clears the screen and sets up the software text cursor.
    void MouseSetMode();
    // The driver keeps a count of hides; calling it only when the pointer is in the other
    // state keeps the count at one step, however often the dialogs show and hide.
    void MouseShow();
    void MouseHide();
    // Position in the driver's pixels (a text cell is 8 x 16), buttons as -1 (pressed) or 0.
    void MouseGetState(std::int16_t& y, std::int16_t& x, std::int16_t& left, std::int16_t& right);

    std::int16_t Found() const { return mouseFound; }
    std::int16_t Shown() const { return mouseShown; }

private:
    void RequireDriver(const Site& site = Site::current());

    Console& console_;
    const ErrorMechanism& errors_;
    const InterruptDoor& door_;
    std::int16_t mouseFound = 0;
    std::int16_t mouseShown = 0;
};

}  // namespace kald::mouse
