#pragma once
// The services over a machine without a terminal, for the utilities that reach it through
// the interrupt door and the memory: a temporary folder is drive B:, and an error comes back as
// its number.

#include <gtest/gtest.h>

#include <string>

#include "platform/host/posix_drive.h"
#include "platform/host/posix_files.h"
#include "platform/machine/machine.h"
#include "platform/services.h"
#include "support/manual_clock.h"
#include "support/raised.h"
#include "support/temp_dir.h"
#include "support/vram_text.h"

namespace kald::testing {

class MachineTest : public ::testing::Test {
protected:
    MachineTest() { EXPECT_TRUE(drives.Map('B', tmp.path(), nullptr)); }

    TempDir tmp{"kald-util"};
    ManualClock clock;
    host::PosixDrive drive;
    host::PosixFiles files;
    machine::Machine machine{clock, {.drive = &drive, .files = &files}};
    machine::Drives& drives = machine.GetDrives();
    Services services{machine};
    machine::TextVram& vram = machine.Vram();
};

}  // namespace kald::testing
