#pragma once
// The tape of a drip feed restarted from a block: the program's start, the machine's own
// restart lines, the modal state the blocks before the restart left in force, then the
// program from that block on, as a send from the start would carry it. The control is never
// handed a block in the middle of something it cannot enter there (a canned cycle, a
// subprogram), and a block the program does not hold is refused, never guessed.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kald::serve {

struct RestartTape {
    std::string text;      // the whole tape, as a program file holds it (CR LF)
    std::string preamble;  // what goes before the block: the lines a person confirms
};

struct RestartRefusal {
    enum class Why { kNoProgram, kNoSuchBlock, kInCannedCycle, kInSubprogram };
    Why why;
    std::string reason;  // one line, plain ASCII
};

// The block number of "N1020", "n1020" or "1020"; nothing for what is not one.
std::optional<long> ParseBlockNumber(std::string_view text);

// The tape that restarts `program` (a file's text) at the block numbered `block`, with the
// machine's restart lines after the program's first block.
std::variant<RestartTape, RestartRefusal> MakeRestartTape(std::string_view program, long block,
                                                          std::span<const std::string> restartLines);

}  // namespace kald::serve
