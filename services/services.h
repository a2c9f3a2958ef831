#pragma once
// The services the program calls, in one place: errors and key traps, the console and the
// keyboard, the port and the files, the machine's memory, the interrupt door, and the end of
// the program. The program reaches the machine through nothing else.

#include <string>

#include "services/channels.h"
#include "services/com.h"
#include "services/console.h"
#include "services/errors.h"
#include "services/files.h"
#include "services/interrupt.h"
#include "services/keyboard.h"
#include "services/memory.h"
#include "services/reasons.h"
#include "services/step_boundary.h"
#include "services/traps.h"
#include "services/transfer_watch.h"

namespace kald {

namespace pc98 {
class Pc98;
}

class Services {
public:
    explicit Services(pc98::Pc98& machine);
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    ErrorMechanism errors;
    KeyTraps traps;
    Reasons reasons;  // why the host refused the step that failed last
    ChannelTable channels;
    Console console;
    Keyboard keyboard;
    Files files;
    Com com;
    Memory memory;
    // The door of the program's mouse and utility modules to the machine's handlers.
    InterruptDoor interrupts{&handlers_};
    TransferWatch watch;  // what the transfers tell the progress line and the journal

    // Tells the watchers that a transfer of the named file begins over COM1 opened with the
    // options (without "COM1:").
    void StartTransfer(TransferDirection direction, const std::string& dosName, const std::string& comOptions);

    // Closes every open file and the port; closing nothing is not an error.
    void CloseAll(const Site& site = Site::current());
    // The normal end of the program: does not return.
    [[noreturn]] void ProgramEnd(const Site& site = Site::current());

private:
    // The end of every step: a machine that cannot go on ends the program; pending key
    // traps run.
    class Steps final : public StepBoundary {
    public:
        Steps(pc98::Pc98& machine, KeyTraps& traps) : pc98_(machine), traps_(traps) {}
        void StepDone() override;

    private:
        pc98::Pc98& pc98_;
        KeyTraps& traps_;
    };

    // Interrupt calls reach the machine's handlers, and each is a step of the program.
    class Handlers final : public InterruptHandler {
    public:
        Handlers(pc98::Pc98& machine, StepBoundary& steps) : pc98_(machine), steps_(steps) {}
        void Interrupt(int number, RegistersX& regs) override;

    private:
        pc98::Pc98& pc98_;
        StepBoundary& steps_;
    };

    pc98::Pc98& pc98_;
    // Made last, but only referred to before: nothing steps while the services are made.
    Steps steps_;
    Handlers handlers_;
};

}  // namespace kald
