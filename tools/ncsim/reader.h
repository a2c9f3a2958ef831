#pragma once
// The machine's tape reader: what it makes of the bytes the PC sends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kald::ncsim {

// One program as the reader took it in.
struct Reception {
    // The characters with bit 7 stripped, each LF stored as CR LF so that the stored file
    // reads as lines in the operator's editor. NUL (leader, trailer, tape feed) and CR (not
    // part of a block) are not kept.
    std::string program;
    std::size_t bytes = 0;         // characters received, NULs not counted
    std::size_t blocks = 0;        // blocks seen; a block ends with LF
    std::size_t parityErrors = 0;  // bytes with an odd number of 1-bits
    std::vector<std::size_t> badBlocks;  // numbers (from 1) of the blocks holding them, ascending
};

// Fed byte by byte. Waits for DC2, then records until DC4. A DC2 while recording starts the
// program again: the PC gave up the one before and sends anew.
class TapeReader {
public:
    enum class Step { Nothing, Started, Completed };

    Step Feed(std::uint8_t b);
    bool Recording() const { return recording_; }
    // The program recorded so far (after Completed: the whole of it); the reader then waits
    // for DC2 again.
    Reception Take();

private:
    void Record(std::uint8_t b);

    bool recording_ = false;
    bool blockOpen_ = false;  // something of the current block has arrived
    Reception current_;
};

}  // namespace kald::ncsim
