/*
 * Gives the program checked access to text VRAM words and data segment bytes. Each call runs as
 * one boundary step, and bad arguments or failed allocations become numbered program errors raised
 * for the caller's site. PeekWord and PokeWord share CellIndex, which picks the plane and the
 * cell.
 */
#include "services/memory.h"

#include <new>
#include <stdexcept>

#include "pc98/data_segment.h"
#include "pc98/vram.h"

namespace kald {

int Memory::CellIndex(std::uint16_t segment, std::uint16_t offset, bool& attribute, const Site& site) const {
    if (segment != kTextCodeSegment && segment != kTextAttributeSegment) errors_.RaiseError(err::IllegalFunctionCall, site);
    if (offset % 2 != 0 || offset >= kTextPlaneBytes) errors_.RaiseError(err::IllegalFunctionCall, site);
    attribute = segment == kTextAttributeSegment;
    // Two bytes make one cell: offset 162 gives index 81, which is row 2, column 2. The same index
    // serves both planes.
    return offset / 2;
}

std::uint16_t Memory::PeekWord(std::uint16_t segment, std::uint16_t offset, const Site& site) const {
    return boundary_.Step([&] {
        bool attribute = false;
        int index = CellIndex(segment, offset, attribute, site);
        // vram_ is a reference, so this method being const does not make it const; as_const
        // selects the const accessors for a read.
        return attribute ? std::as_const(vram_).AttrWord(index) : std::as_const(vram_).CodeWord(index);
    });
}

void Memory::PokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value, const Site& site) {
    boundary_.Step([&] {
        bool attribute = false;
        int index = CellIndex(segment, offset, attribute, site);
        (attribute ? vram_.AttrWord(index) : vram_.CodeWord(index)) = value;
    });
}

std::uint16_t Memory::DataAllocate(std::size_t n, const Site& site) {
    return boundary_.Step([&] {
        // Zero is refused before the segment is asked, so an empty request never reaches Allocate.
        if (n == 0) errors_.RaiseError(err::IllegalFunctionCall, site);
        std::uint16_t offset = 0;
        // The C++ exception is turned into the program's error inside the step, so callers see
        // error 7 rather than bad_alloc.
        try {
            offset = data_.Allocate(n);
        } catch (const std::bad_alloc&) {
            errors_.RaiseError(err::OutOfMemory, site);
        }
        return offset;
    });
}

std::string Memory::DataRead(std::uint16_t offset, std::size_t n, const Site& site) const {
    return boundary_.Step([&] {
        std::string bytes;
        try {
            bytes = data_.ReadBytes(offset, n);
        } catch (const std::out_of_range&) {
            errors_.RaiseError(err::IllegalFunctionCall, site);
        }
        return bytes;
    });
}

std::string Memory::DataReadString(std::uint16_t offset, const Site&) const {
    return boundary_.Step([&] { return data_.ReadString(offset); });
}

void Memory::DataWrite(std::uint16_t offset, std::string_view bytes, const Site& site) {
    boundary_.Step([&] {
        // A range the segment rejects becomes error 5, as in DataRead.
        try {
            data_.WriteBytes(offset, bytes);
        } catch (const std::out_of_range&) {
            errors_.RaiseError(err::IllegalFunctionCall, site);
        }
    });
}

}  // namespace kald
