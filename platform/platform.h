#pragma once
// Everything the program stands on, in one place: the services it calls, and the way the
// program runs, ends, and reports an error that nothing handled.

#include <functional>

#include "platform/channels.h"
#include "platform/com.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/machine/drives.h"
#include "platform/machine/machine.h"
#include "platform/traps.h"

namespace kald {

namespace host {
class SerialHost;
}

class Platform {
public:
    Platform(machine::Machine& machine, host::SerialHost& serial, machine::Drives& drives);

    machine::Machine& machine;
    machine::Drives& drives;
    ErrorMechanism errors;
    KeyTraps traps{errors};
    ChannelTable channels;
    Console console{machine, traps, errors};
    Keyboard keyboard{machine, console, traps};
    Files files;
    Com com;

    // Closes every open file and the port; closing nothing is not an error.
    void CloseAll(const Site& site = Site::current());
    // The normal end of the program: does not return.
    [[noreturn]] void ProgramEnd(const Site& site = Site::current());

    // Runs the program to its end and gives the exit status: 0 after the normal end, the
    // error number after an error report, 1 after a break, 128 + the signal after SIGTERM
    // or SIGHUP. Files and the port are closed whichever way it ends.
    int Run(const std::function<void()>& program);

private:
    void Report(const RuntimeError& error);
    void DosWrite(std::string_view text);
    void AwaitKeyBeforeEnd();
    int End(int status, bool awaitKey);
};

}  // namespace kald
