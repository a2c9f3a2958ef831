#pragma once
// The machine's memory as the program's own modules reach it: the two planes of the text
// VRAM, which a dialog copies word by word to save and restore the screen under it, and the
// data segment, where the buffers that DOS calls take by DS:offset live.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/screen.h"
#include "services/errors.h"
#include "services/step_boundary.h"

namespace kald {

namespace pc98 {
class TextVram;
class DataSegment;
}  // namespace pc98

// The segments of the text VRAM: the cell at row r, column c is at offset
// (r - 1) * 160 + (c - 1) * 2 in both.
inline constexpr std::uint16_t kTextCodeSegment = 0xA000;
inline constexpr std::uint16_t kTextAttributeSegment = 0xA200;
inline constexpr std::uint16_t kTextPlaneBytes = kColumns * kRows * 2;

class Memory {
public:
    Memory(pc98::TextVram& vram, pc98::DataSegment& data, StepBoundary& boundary, const ErrorMechanism& errors)
        : vram_(vram), data_(data), boundary_(boundary), errors_(errors) {}

    // A word of the text VRAM. Another segment, an odd offset or one past the plane: error 5.
    std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset, const Site& site = Site::current()) const;
    void PokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value, const Site& site = Site::current());

    // A new area of n zeroed bytes in the data segment, for the whole run; its offset is
    // what DS:DX or DS:SI carry. Error 7 when the segment has no room left, 5 for n = 0.
    std::uint16_t DataAllocate(std::size_t n, const Site& site = Site::current());
    // n bytes from offset, or the bytes up to the first NUL; error 5 past the segment's end.
    std::string DataRead(std::uint16_t offset, std::size_t n, const Site& site = Site::current()) const;
    std::string DataReadString(std::uint16_t offset, const Site& site = Site::current()) const;
    void DataWrite(std::uint16_t offset, std::string_view bytes, const Site& site = Site::current());

private:
    int CellIndex(std::uint16_t segment, std::uint16_t offset, bool& attribute, const Site& site) const;

    pc98::TextVram& vram_;
    pc98::DataSegment& data_;
    StepBoundary& boundary_;
    const ErrorMechanism& errors_;
};

}  // namespace kald
