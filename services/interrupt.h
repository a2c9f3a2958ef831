#pragma once
// The one door from the program's mouse and utility modules to the machine: a software
// interrupt raised with the processor registers loaded from a record, and the registers as
// the interrupt left them written back. The keyboard BIOS, DOS and the mouse driver all
// answer behind it. The services own the door and hand it to each module that calls through
// it; nothing reaches it otherwise.

#include "base/registers.h"

namespace kald {

// Whoever answers the interrupts: it reads the registers and leaves its results in them.
class InterruptHandler {
public:
    virtual ~InterruptHandler() = default;
    virtual void Interrupt(int number, RegistersX& regs) = 0;
};

class InterruptDoor {
public:
    explicit InterruptDoor(InterruptHandler* handler = nullptr) : handler_(handler) {}
    InterruptDoor(const InterruptDoor&) = delete;
    InterruptDoor& operator=(const InterruptDoor&) = delete;

    // Raises interrupt `number`. in and out may be the same record. Without a handler nothing
    // answers, as a vector pointing at a bare return: out gets the registers exactly as
    // given. Whatever the handler throws (the end of the program, a jump to a named point)
    // passes through, and out is then left as it was.
    void Call(int number, const Registers& in, Registers& out) const;
    void Call(int number, const RegistersX& in, RegistersX& out) const;

    // Who answers behind the door; not owned. One that stands in front of another (a
    // watcher of the calls) takes its place and gives it back.
    InterruptHandler* Handler() const { return handler_; }
    void SetHandler(InterruptHandler* handler) { handler_ = handler; }

private:
    InterruptHandler* handler_;
};

}  // namespace kald
