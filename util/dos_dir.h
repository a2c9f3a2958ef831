#pragma once
// Drives, current directories and directory searches over DOS (INT 21h), with the areas that
// DOS reads and fills in the program's data segment.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/dos.h"
#include "services/errors.h"
#include "services/interrupt.h"
#include "services/memory.h"

namespace kald::util {

class DosDir {
public:
    // Host names can be longer than DOS's 12 characters; the machine delivers a name only
    // when it fits the area from dos::kFindName on, and one that does not fit would be
    // missing from the lists. This room takes any name the host allows (255 bytes) and its NUL.
    static constexpr std::size_t kFindAreaSize = dos::kFindName + 256;
    // A host directory may lie deeper than DOS's 64 bytes would reach; a current directory
    // that did not fit would make GetCurDir fail as if the drive were not ready.
    static constexpr std::size_t kPathAreaSize = 4096;

    DosDir(Memory& memory, const ErrorMechanism& errors, const InterruptDoor& door)
        : memory_(memory), errors_(errors), door_(door) {}

    // Drive numbers count from 0 = A.
    std::int16_t GetCurDrive();
    // The number of drive letters DOS reports; the current drive stays as it is.
    std::int16_t GetDriveCount();
    // The current directory of a drive as text: "A:\" at the root, "B:\NC\DATA\" deeper
    // (always ending in "\"). An invalid drive raises 71.
    std::string GetCurDir(std::int16_t drive, const Site& site = Site::current());
    // -1 when the drive letter stands for a drive, else 0; raises nothing. A letter below
    // the drive count need not have a drive behind it.
    std::int16_t DriveExists(std::int16_t drive);

    // The first name that matches the pattern (ordinary files and directories, "." and ".."
    // of a subdirectory included), with its attribute byte in attr; "" when nothing matches
    // or DOS refuses, and attr then keeps its value.
    std::string DirFindFirst(std::string_view pattern, std::int16_t& attr);
    // The next name of the search DirFindFirst began; "" at its end.
    std::string DirFindNext(std::int16_t& attr);
    // The DOS code the last DirFindFirst ended with when it found nothing (2 or 18 for an
    // empty search, anything else when DOS refused it); 0 when it found a name.
    std::uint16_t FindFirstError() const { return findFirstError; }

private:
    // The areas live for the whole run; they are taken on first use, once the program runs.
    void Allocate();
    std::string FoundName(std::int16_t& attr);

    Memory& memory_;
    const ErrorMechanism& errors_;
    const InterruptDoor& door_;
    std::uint16_t findDta = 0;
    std::uint16_t dirBuffer = 0;
    std::uint16_t patternArea = 0;
    std::uint16_t findFirstError = 0;
};

}  // namespace kald::util
