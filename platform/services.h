#pragma once
// The services the program calls, in one place: errors and key traps, the console and the
// keyboard, the port and the files, the machine's memory, and the end of the program.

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
#include "platform/memory.h"
#include "platform/traps.h"

namespace kald {

namespace host {
class SerialHost;
}

class Services : private InterruptHandler {
public:
    Services(machine::Machine& machine, host::SerialHost& serial, machine::Drives& drives);
    ~Services() override;
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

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
    Memory memory{machine.Vram(), data, traps, errors};

    // Closes every open file and the port; closing nothing is not an error.
    void CloseAll(const Site& site = Site::current());
    // The normal end of the program: does not return.
    [[noreturn]] void ProgramEnd(const Site& site = Site::current());

private:
    // An interrupt call is a step of the program like any service: a pending trap runs when
    // it returns.
    void Interrupt(int number, RegistersX& regs) override;
};

}  // namespace kald
