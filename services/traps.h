#pragma once
// User-defined key traps 15 to 25: the keyboard hook takes a matching key out of the buffer
// and marks the trap pending; its handler runs between the program's steps.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "services/errors.h"
#include "services/step_boundary.h"

namespace kald {

enum class TrapState { TrapOff, TrapOn, TrapStop };

class KeyTraps {
public:
    static constexpr int kFirst = 15;
    static constexpr int kLast = 25;
    using Handler = std::function<void()>;

    // boundary: where the traps' own operations end their steps.
    KeyTraps(const ErrorMechanism& errors, StepBoundary& boundary) : errors_(errors), boundary_(boundary) {}

    // key: exactly two bytes, the shift byte and the scan code.
    void KeyTrapDefine(int trap, std::string_view key, const Site& site = Site::current());
    void KeyTrapSetHandler(int trap, Handler handler, const Site& site = Site::current());
    void KeyTrapOn(int trap, const Site& site = Site::current());
    void KeyTrapOff(int trap, const Site& site = Site::current());
    void KeyTrapStop(int trap, const Site& site = Site::current());

    // The keyboard hook, for the key just pressed: true when a trap takes it.
    bool Hook(std::uint8_t shift, std::uint8_t scan);

    // Between two steps: runs the handlers of pending traps that are on, unless the error
    // handler is running.
    void Dispatch() {
        if (anyPending_) DispatchPending();
    }

    TrapState State(int trap) const { return traps_[Slot(trap)].state; }
    bool Pending(int trap) const { return traps_[Slot(trap)].pending; }

private:
    struct Trap {
        std::uint8_t shift = 0;
        std::uint8_t scan = 0;
        bool defined = false;
        Handler handler;
        TrapState state = TrapState::TrapOff;
        bool pending = false;
    };
    static int Slot(int trap) { return trap - kFirst; }
    void Check(int trap, const Site& site) const;
    void Fire(Trap& trap);
    void DispatchPending();

    const ErrorMechanism& errors_;
    StepBoundary& boundary_;
    std::array<Trap, kLast - kFirst + 1> traps_{};
    bool anyPending_ = false;  // a step with nothing pending costs one test
};

}  // namespace kald
