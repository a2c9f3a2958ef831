#pragma once
// The program's data segment as DOS and the drivers see it: 64 KiB in which the program
// keeps the areas it hands to an interrupt (the find area, the directory buffer, a search
// pattern). Registers carry offsets into it, never host pointers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kald::pc98 {

class DataSegment {
public:
    static constexpr std::size_t kSize = 0x10000;
    // The paragraph the segment stands at, for a caller that loads DS or ES itself rather
    // than leaving them at -1. Any other segment value names memory the machine does not have.
    static constexpr std::uint16_t kSegment = 0x1000;

    DataSegment();

    // A new zeroed area of n bytes (n at least 1) that lives as long as the segment, at an
    // even offset; offset 0 is never given out, so a zero pointer names no area. Throws
    // std::bad_alloc when the segment has no room left, std::invalid_argument for n = 0.
    std::uint16_t Allocate(std::size_t n);

    // The bytes from offset to the end of the area that holds it; 0 when no area does. DOS
    // writes into an area only as far as this, so that it never spills into the next one.
    std::size_t Room(std::uint16_t offset) const;

    // n bytes at offset; std::out_of_range when they pass the end of the segment.
    std::uint8_t* At(std::uint16_t offset, std::size_t n = 1);
    const std::uint8_t* At(std::uint16_t offset, std::size_t n = 1) const;

    // The bytes from offset up to the first NUL, or up to the end of the segment.
    std::string ReadString(std::uint16_t offset) const;
    std::string ReadBytes(std::uint16_t offset, std::size_t n) const;
    void WriteBytes(std::uint16_t offset, std::string_view data);

private:
    struct Area {
        std::size_t offset;
        std::size_t size;
    };

    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    // calloc's, not a vector's zeros: a segment's pages that no area reaches are never
    // written, so that a station that idles keeps none of them.
    std::unique_ptr<std::uint8_t, Free> bytes_;
    std::vector<Area> areas_;  // in ascending order of offset
    std::size_t next_;
};

}  // namespace kald::pc98
