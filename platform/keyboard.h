#pragma once
// Reading keys the program's way: a key read that never waits, and the one-item line entry.

#include <optional>
#include <string>
#include <string_view>

#include "platform/channels.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/machine/machine.h"

namespace kald {

class Keyboard {
public:
    // How long a read that finds no key sleeps on the input before it answers "none": the
    // program's polling loops then cost next to nothing, and a key still arrives at once.
    static constexpr int kIdleWaitMs = 20;
    static constexpr std::size_t kLongestLine = 255;

    Keyboard(machine::Machine& machine, Console& console, StepBoundary& boundary)
        : machine_(machine), console_(console), boundary_(boundary) {}

    std::string KeyReadNoWait(const Site& site = Site::current());
    std::string LineEntry(const Site& site = Site::current());

    // The item of a typed line; nullopt when the line must be typed again.
    static std::optional<std::string> LineItem(std::string_view line);

private:
    std::optional<std::string> TakeKey();
    std::string ReadLine();
    machine::KeyPress WaitKey();

    machine::Machine& machine_;
    Console& console_;
    StepBoundary& boundary_;
};

}  // namespace kald
