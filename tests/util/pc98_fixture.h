#pragma once
// The services over a machine without a terminal, for the utilities that reach it through
// the interrupt door and the memory: a temporary folder is drive B:, and an error comes back as
// its number.

#include <gtest/gtest.h>

#include <string>

#include "host/posix_drive.h"
#include "host/posix_files.h"
#include "pc98/pc98.h"
#include "services/services.h"
#include "support/manual_clock.h"
#include "support/raised.h"
#include "support/temp_dir.h"
#include "support/vram_text.h"

namespace kald::testing {

class Pc98Test : public ::testing::Test {
protected:
    Pc98Test() { EXPECT_TRUE(drives.Map('B', tmp.path(), nullptr)); }

    TempDir tmp{"kald-util"};
    ManualClock clock;
    host::PosixDrive drive;
    host::PosixFiles files;
    pc98::Pc98 machine{clock, {.drive = &drive, .files = &files}};
    pc98::Drives& drives = machine.GetDrives();
    Services services{machine};
    pc98::TextVram& vram = machine.Vram();
};

}  // namespace kald::testing
