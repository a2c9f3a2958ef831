// INT 21h: the DOS functions the program uses, but for the directory searches
// (int21h_find.cpp).

#include "pc98/data_segment.h"
#include "pc98/drives.h"
#include "pc98/interrupts.h"
#include "pc98/pc98.h"

namespace kald::pc98 {

// The functions that take a path or run a search have methods of their own. 0Eh and 19h have no
// failure to report and leave carry as it came.
void Interrupts::Dos(RegistersX& regs) {
    switch (AH(regs)) {
        case 0x06:
            if (DL(regs) == 0xFF) {
                SetCarry(regs, true);
                return;
            }
            pc98_.DosConsoleOut(DL(regs));
            SetAL(regs, DL(regs));
            return;
        case 0x0E:
            drives_.SetCurrentDrive(DL(regs));
            SetAL(regs, static_cast<std::uint8_t>(drives_.DriveCount()));
            return;
        case 0x19:
            SetAL(regs, static_cast<std::uint8_t>(drives_.CurrentDrive()));
            return;
        case 0x1A:
            // Only the offset is kept, so DS has to be checked now. The size of the area is not
            // looked at until FindFirst or FindNext uses it.
            if (!OurSegment(regs.ds)) return Fail(regs, dos::kBadPointer);
            dta_ = regs.dx;
            return;
        case 0x33:
            if (AL(regs) == 0x00) SetDL(regs, ctrlCheck_ ? 1 : 0);
            else if (AL(regs) == 0x01) ctrlCheck_ = (DL(regs) & 1) != 0;
            else SetAL(regs, 0xFF);
            // An unknown subfunction comes here too: its answer is AL = FFh, with carry clear.
            Succeed(regs);
            return;
        case 0x3B:
            return ChangeDirectory(regs);
        case 0x47:
            return CurrentDirectory(regs);
        case 0x4E:
            return FindFirst(regs);
        case 0x4F:
            return FindNext(regs);
        default:
            SetCarry(regs, true);
            return;
    }
}

void Interrupts::ChangeDirectory(RegistersX& regs) {
    std::string path;
    std::uint16_t error = 0;
    if (!ReadText(regs, regs.dx, path, error)) return Fail(regs, error);
    if (std::uint16_t error = drives_.ChangeDir(path); error != 0) return Fail(regs, error);
    Succeed(regs);
}

void Interrupts::CurrentDirectory(RegistersX& regs) {
    // DL counts from 1 and Drives from 0: DL = 3 means drive 2, which is C.
    int drive = DL(regs) == 0 ? drives_.CurrentDrive() : DL(regs) - 1;
    if (!drives_.DriveExists(drive)) return Fail(regs, dos::kInvalidDrive);
    std::size_t room = data_.Room(regs.si);
    if (!OurSegment(regs.ds) || room == 0) return Fail(regs, dos::kBadPointer);
    std::string dir = drives_.CurrentDir(drive);
    // The NUL needs a byte as well, so a path of 12 bytes takes 13. Testing before the write
    // leaves the area untouched when the call fails.
    if (dir.size() + 1 > room) return Fail(regs, dos::kNoRoom);
    dir.push_back('\0');
    data_.WriteBytes(regs.si, dir);
    Succeed(regs);
}

}  // namespace kald::pc98
