#pragma once
// The text screen as the program draws on it: colour codes, the cursor, text output with
// its few control codes, wrapping and scrolling, and the bell.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/channels.h"
#include "platform/errors.h"
#include "platform/machine/machine.h"

namespace kald {

// The attribute byte of a colour code 0 to 31.
std::uint8_t TextAttribute(int colorCode);

class Console {
public:
    Console(machine::Machine& machine, StepBoundary& boundary, const ErrorMechanism& errors)
        : machine_(machine), boundary_(boundary), errors_(errors) {}

    void ConsoleClear(const Site& site = Site::current());
    // background < 0: absent.
    void ConsoleSetColor(int foreground, int background = -1, const Site& site = Site::current());
    void ConsoleLocate(int row, int col, const Site& site = Site::current());
    void ConsoleWrite(std::string_view text, const Site& site = Site::current());
    void ConsoleWriteLine(std::string_view text, const Site& site = Site::current());
    void ConsoleBeep(const Site& site = Site::current());

    int ColorCode() const { return colorCode_; }
    // How often the window has scrolled: an echo that scrolled knows where its start went.
    unsigned long Scrolls() const { return scrolls_; }

    // For the platform's own services (the line entry's echo): no step boundary.
    void Write(std::string_view text);
    void LineEnd();
    void Beep();

private:
    void Put(std::uint16_t code, bool doubleByte);
    void Control(std::uint8_t code);

    machine::Machine& machine_;
    StepBoundary& boundary_;
    const ErrorMechanism& errors_;
    int colorCode_ = 7;
    unsigned long scrolls_ = 0;
    std::chrono::steady_clock::time_point lastBell_{};
};

}  // namespace kald
