/*
 * Gathers the PC's bytes into a Reception: Feed acts on DC2 and DC4 and passes what lies between
 * to Record, and Take hands the result over.
 */
#include "tools/ncsim/reader.h"

#include <utility>

#include "tools/ncsim/parity.h"

namespace kald::ncsim {

TapeReader::Step TapeReader::Feed(std::uint8_t b) {
    // DC2 and DC4 hold two 1-bits each, so even parity leaves bit 7 clear and the whole byte can
    // be compared.
    if (b == kDc2) {
        recording_ = true;
        blockOpen_ = false;
        current_ = {};
        return Step::Started;
    }
    if (!recording_) return Step::Nothing;
    if (b == kDc4) {
        recording_ = false;
        if (blockOpen_) ++current_.blocks;
        blockOpen_ = false;
        return Step::Completed;
    }
    Record(b);
    return Step::Nothing;
}

void TapeReader::Record(std::uint8_t b) {
    const auto c = static_cast<std::uint8_t>(b & 0x7F);
    if (!HasEvenParity(b)) {
        ++current_.parityErrors;
        const std::size_t block = current_.blocks + 1;
        if (current_.badBlocks.empty() || current_.badBlocks.back() != block)
            current_.badBlocks.push_back(block);
        // Also for a damaged NUL (80h), which is not kept, so that blocks will include the number
        // just listed.
        blockOpen_ = true;
    }
    if (c == kNul) return;
    ++current_.bytes;
    if (c == kCr) return;
    if (c == kLf) {
        current_.program += "\r\n";
        ++current_.blocks;
        blockOpen_ = false;
        return;
    }
    current_.program += static_cast<char>(c);
    blockOpen_ = true;
}

Reception TapeReader::Take() {
    // After DC4, Feed has already counted the open block.
    if (recording_ && blockOpen_) ++current_.blocks;
    recording_ = false;
    blockOpen_ = false;
    return std::exchange(current_, {});
}

}  // namespace kald::ncsim
