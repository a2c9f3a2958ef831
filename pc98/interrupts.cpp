// The interrupt handlers' common ground: the door each software interrupt comes through, and
// the way a DOS call reads the program's areas and answers. Each interrupt has a file of its
// own (int18h, int21h and its searches, int33h, intdch).

#include "pc98/interrupts.h"

#include "pc98/data_segment.h"
#include "pc98/mouse_driver.h"

namespace kald::pc98 {

Interrupts::Interrupts(Pc98& machine, Drives& drives, DataSegment& data, MouseDriver& mouse)
    : pc98_(machine), drives_(drives), data_(data), mouse_(mouse), dta_(data.Allocate(128)) {}

bool Interrupts::OurSegment(std::int32_t segment) { return segment == -1 || segment == DataSegment::kSegment; }

void Interrupts::Fail(RegistersX& regs, std::uint16_t error) {
    regs.ax = error;
    SetCarry(regs, true);
}

void Interrupts::Succeed(RegistersX& regs) { SetCarry(regs, false); }

void Interrupts::Interrupt(int number, RegistersX& regs) {
    // A search sets its transfer area, then finds first and next: nothing else the program
    // does between two searches may leave a listing for the next.
    if (number != 0x21 || (AH(regs) != 0x1A && AH(regs) != 0x4E && AH(regs) != 0x4F)) ++otherCalls_;
    switch (number) {
        case 0x18:
            Keyboard(regs);
            break;
        case 0x21:
            Dos(regs);
            break;
        case 0x33:
            MouseCall(regs);
            break;
        case 0xDC:
            FunctionKeys(regs);
            break;
        default:
            SetCarry(regs, true);
            break;
    }
    mouse_.Settle();
}

bool Interrupts::ReadText(const RegistersX& regs, std::uint16_t offset, std::string& text,
                          std::uint16_t& error) const {
    std::size_t room = data_.Room(offset);
    if (!OurSegment(regs.ds) || room == 0) {
        error = dos::kBadPointer;
        return false;
    }
    text = data_.ReadString(offset);
    if (text.size() >= room) {
        // No NUL inside the area: whatever follows belongs to something else.
        error = dos::kPathNotFound;
        return false;
    }
    return true;
}

}  // namespace kald::pc98
