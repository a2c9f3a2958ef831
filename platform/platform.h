#pragma once
// Everything the program stands on, in one place: the services it calls, and the way the
// program runs, ends, and reports an error that nothing handled.

#include <functional>

#include "platform/channels.h"
#include "platform/com.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/keyboard.h"
#include "platform/machine/data_segment.h"
#include "platform/machine/drives.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"
#include "platform/machine/mouse_driver.h"
#include "platform/traps.h"

namespace kald {

namespace host {
class SerialHost;
}

class Platform : private InterruptHandler {
public:
    Platform(machine::Machine& machine, host::SerialHost& serial, machine::Drives& drives);
    ~Platform() override;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    machine::Machine& machine;
    machine::Drives& drives;
    ErrorMechanism errors;
    KeyTraps traps{errors};
    ChannelTable channels;
    Console console{machine, traps, errors};
    Keyboard keyboard{machine, console, traps};
    Files files;
    Com com;
    // What the program's mouse and utility modules reach through InterruptCall: the data
    // segment their DOS pointers lead into, the mouse driver, and the interrupt handlers.
    machine::DataSegment data;
    machine::MouseDriver mouse{machine};
    machine::Interrupts interrupts{machine, drives, data, mouse};

    // Closes every open file and the port; closing nothing is not an error.
    void CloseAll(const Site& site = Site::current());
    // The normal end of the program: does not return.
    [[noreturn]] void ProgramEnd(const Site& site = Site::current());

    // Runs the program to its end and gives the exit status: 0 after the normal end, the
    // error number after an error report, 1 after a break, 128 + the signal after SIGTERM
    // or SIGHUP. Files and the port are closed whichever way it ends.
    int Run(const std::function<void()>& program);

private:
    // An interrupt call is a step of the program like any service: a pending trap runs when
    // it returns.
    void Interrupt(int number, RegistersX& regs) override;
    void Report(const RuntimeError& error);
    void DosWrite(std::string_view text);
    void AwaitKeyBeforeEnd();
    int End(int status, bool awaitKey);
};

}  // namespace kald
