/*
 * One zeroed block stands for the segment, and 16-bit offsets index it. Allocate hands out areas
 * from the bottom up and none is given back, which keeps the list of areas sorted for Room's
 * binary search. ReadBytes and WriteBytes reach the block through At and its bounds check, while
 * ReadString stops by itself at the segment's end.
 */
#include "pc98/data_segment.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace kald::pc98 {

namespace {
// The first bytes stay unused: a pointer left at 0 then never reaches an area by chance.
constexpr std::size_t kFirstOffset = 0x10;
}  // namespace

void DataSegment::Free::operator()(std::uint8_t* p) const { std::free(p); }

DataSegment::DataSegment() : bytes_(static_cast<std::uint8_t*>(std::calloc(kSize, 1))), next_(kFirstOffset) {
    if (!bytes_) throw std::bad_alloc();
}

std::uint16_t DataSegment::Allocate(std::size_t n) {
    if (n == 0) throw std::invalid_argument("an area of the data segment holds at least one byte");
    if (n > kSize - next_) throw std::bad_alloc();
    std::size_t offset = next_;
    areas_.push_back({offset, n});
    // Rounds up to an even offset: 5 bytes at 10h put the next area at 16h, 4 bytes at 14h.
    next_ = std::min(kSize, (offset + n + 1) & ~std::size_t{1});
    return static_cast<std::uint16_t>(offset);
}

std::size_t DataSegment::Room(std::uint16_t offset) const {
    // Finds the first area beginning after offset; only the one before it can hold offset. With 5
    // bytes at 10h, offset 12h has room 3, and the padding byte at 15h has 0.
    auto after = std::upper_bound(areas_.begin(), areas_.end(), std::size_t{offset},
                                  [](std::size_t o, const Area& a) { return o < a.offset; });
    if (after == areas_.begin()) return 0;
    const Area& area = *(after - 1);
    std::size_t end = area.offset + area.size;
    return offset < end ? end - offset : 0;
}

std::uint8_t* DataSegment::At(std::uint16_t offset, std::size_t n) {
    return const_cast<std::uint8_t*>(std::as_const(*this).At(offset, n));
}

const std::uint8_t* DataSegment::At(std::uint16_t offset, std::size_t n) const {
    // Written as a subtraction because offset + n could wrap round for a huge n. The limit is the
    // segment's end, not the area's.
    if (n > kSize - offset) throw std::out_of_range("past the end of the data segment");
    return bytes_.get() + offset;
}

std::string DataSegment::ReadString(std::uint16_t offset) const {
    const std::uint8_t* begin = bytes_.get() + offset;
    const std::uint8_t* end = bytes_.get() + kSize;
    const std::uint8_t* nul = std::find(begin, end, 0);
    return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(nul - begin));
}

std::string DataSegment::ReadBytes(std::uint16_t offset, std::size_t n) const {
    return std::string(reinterpret_cast<const char*>(At(offset, n)), n);
}

void DataSegment::WriteBytes(std::uint16_t offset, std::string_view data) {
    if (data.empty()) return;
    std::memcpy(At(offset, data.size()), data.data(), data.size());
}

}  // namespace kald::pc98
