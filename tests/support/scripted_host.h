#pragma once
// What a machine in the tests and the fuzz targets stands on: the test's own clock, a scripted
// terminal that plays the operator, a fake port that plays the NC, and the real file system.

#include "host/eventfd_wake_up.h"
#include "host/posix_drive.h"
#include "host/posix_files.h"
#include "pc98/pc98.h"
#include "support/fake_serial.h"
#include "support/fake_terminal.h"
#include "support/manual_clock.h"

namespace kald::testing {

struct ScriptedHost {
    // The parts as the machine takes them.
    pc98::HostParts Parts();

    ManualClock clock;
    FakeTerminal terminal;
    FakeSerialHost serial;
    host::EventFdWakeUp wake;
    host::PosixDrive drive;
    host::PosixFiles files;
    bool mouseDriver = true;
};

}  // namespace kald::testing
