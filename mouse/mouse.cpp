/*
 * Values travel to the driver and back through one set of registers. Apart from the raw call and
 * the presence test, each operation first makes sure a driver answers; showing and hiding also
 * remember the pointer's state, so a repeat sends nothing more.
 */
#include "mouse/mouse.h"

namespace kald::mouse {

namespace {

// The bits stay as they are both ways: -1 goes out as 0xFFFF and returns as -1.
std::uint16_t Word(std::int16_t value) { return static_cast<std::uint16_t>(value); }
std::int16_t Signed(std::uint16_t value) { return static_cast<std::int16_t>(value); }

}  // namespace

void Mouse::MouseCall(std::int16_t& ax, std::int16_t& bx, std::int16_t& cx, std::int16_t& dx) {
    Registers regs;
    regs.ax = Word(ax);
    regs.bx = Word(bx);
    regs.cx = Word(cx);
    regs.dx = Word(dx);
    door_.Call(0x33, regs, regs);
    ax = Signed(regs.ax);
    bx = Signed(regs.bx);
    cx = Signed(regs.cx);
    dx = Signed(regs.dx);
}

std::int16_t Mouse::MousePresent() {
    if (mouseFound == -1) return -1;
    std::int16_t ax = 0, bx = 0, cx = 0, dx = 0;
    MouseCall(ax, bx, cx, dx);
    mouseFound = ax != 0 ? -1 : 0;
    return mouseFound;
}

void Mouse::RequireDriver(const Site& site) {
    if (MousePresent() == 0) errors_.RaiseError(err::DeviceUnavailable, site);
}

void Mouse::MouseReset() {
    RequireDriver();
    std::int16_t ax = 0x0000, bx = 0, cx = 0, dx = 0;
    MouseCall(ax, bx, cx, dx);
}

void Mouse::MouseSetMode() {
    RequireDriver();
    // Hidden before the clear, since the driver draws the pointer into the text cells.
    MouseHide();
    console_.ConsoleClear();
    // The driver ANDs the cell with CX, then XORs DX: 0x0741 becomes 0x0041, then 0x0541, the same
    // character in another colour.
    std::int16_t ax = 0x000A, bx = 0x0000, cx = 0x70FF, dx = 0x0500;
    MouseCall(ax, bx, cx, dx);
}

void Mouse::MouseShow() {
    RequireDriver();
    if (mouseShown == -1) return;
    std::int16_t ax = 0x0001, bx = 0, cx = 0, dx = 0;
    MouseCall(ax, bx, cx, dx);
    mouseShown = -1;
}

void Mouse::MouseHide() {
    RequireDriver();
    if (mouseShown == 0) return;
    std::int16_t ax = 0x0002, bx = 0, cx = 0, dx = 0;
    MouseCall(ax, bx, cx, dx);
    mouseShown = 0;
}

void Mouse::MouseGetState(std::int16_t& y, std::int16_t& x, std::int16_t& left, std::int16_t& right) {
    RequireDriver();
    std::int16_t ax = 0x0003, bx = 0, cx = 0, dx = 0;
    MouseCall(ax, bx, cx, dx);
    y = dx;
    x = cx;
    // BX = 2 gives left 0 and right -1.
    left = (bx & 1) ? -1 : 0;
    right = (bx & 2) ? -1 : 0;
}

}  // namespace kald::mouse
