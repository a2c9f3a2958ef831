#pragma once
// Reading keys the program's way: a key read that never waits, and the one-item line entry.

#include <optional>
#include <string>
#include <string_view>

#include "services/console.h"
#include "services/errors.h"
#include "services/step_boundary.h"

namespace kald {

namespace pc98 {
class Pc98;
struct KeyPress;
}  // namespace pc98

class Keyboard {
public:
    static constexpr std::size_t kLongestLine = 255;

    Keyboard(pc98::Pc98& machine, Console& console, StepBoundary& boundary)
        : pc98_(machine), console_(console), boundary_(boundary) {}

    // Answers "no key" only once something has happened since it was called (anything from
    // outside: a key a trap took, a mouse report, a resize, a signal) or when nothing can:
    // the program's polling loops then cost nothing while nothing happens, and a key still
    // arrives at once.
    std::string KeyReadNoWait(const Site& site = Site::current());
    std::string LineEntry(const Site& site = Site::current());

    // The item of a typed line; nullopt when the line must be typed again.
    static std::optional<std::string> LineItem(std::string_view line);

private:
    std::optional<std::string> TakeKey();
    std::string Entry();
    std::string ReadLine();
    pc98::KeyPress WaitKey();

    pc98::Pc98& pc98_;
    Console& console_;
    StepBoundary& boundary_;
};

}  // namespace kald
