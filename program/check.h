#pragma once
// What an NC control may reject in a program before it is sent, each finding with its line
// and column, and what the send will leave out of it (carriage returns and spaces).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kald::app {

struct Finding {
    std::size_t line = 1;    // from 1; a line ends with LF
    std::size_t column = 1;  // from 1, in bytes
    std::string what;        // one line, plain ASCII
};

struct CheckReport {
    // The findings the report holds are at most this many and those of the program's shape (its
    // "%", its 1Ah): a file that is no program at all (an image sent by mistake) has a finding
    // in nearly every byte, and the report stays small all the same.
    static constexpr std::size_t kMostListed = 1000;

    std::vector<Finding> findings;    // in the order of the text
    std::size_t leftOut = 0;          // findings beyond kMostListed, counted and not kept
    std::size_t carriageReturns = 0;  // left out by the send
    std::size_t spaces = 0;           // left out by the send
    std::size_t blocks = 0;           // lines ended by LF in what is sent
    std::size_t bytesSent = 0;        // the bytes the send reads: up to the end or the first 1Ah
};

inline constexpr std::size_t kDefaultMaxBlock = 256;

// The check over a text handed to it in pieces as they are read, so that a program of any
// size is checked in the memory of one piece; the pieces may split it anywhere. A block
// counts the characters the tape carries of a line: neither CR, nor spaces, nor its LF.
class ProgramCheck {
public:
    explicit ProgramCheck(std::size_t maxBlock = kDefaultMaxBlock) : maxBlock_(maxBlock) {}
    void Feed(std::string_view piece);
    // The report once the whole text has been fed.
    CheckReport Finish();

private:
    struct Position {
        std::size_t line = 1;
        std::size_t column = 1;
    };
    void Add(Position at, std::string what);
    // A finding of the program's shape: always kept.
    void AddShape(Position at, std::string what);
    void Character(char c);
    void EndBlock();
    // A ":" at a block's start, judged by the character after it.
    void JudgeColon(bool numberFollows);

    std::size_t maxBlock_;
    CheckReport report_;
    Position at_;
    // The first two "%", and the first and last characters that are not blank.
    std::optional<Position> first_, second_, begin_, last_;
    bool firstIsPercent_ = false;
    char lastChar_ = 0;
    bool somethingBetween_ = false;  // other than blanks between the first two "%"
    bool blockStart_ = true;         // nothing but blanks yet on this line
    std::size_t blockLength_ = 0;
    std::optional<Position> overLimit_;
    std::optional<Position> colon_;  // a ":" waiting for the character after it
    bool ended_ = false;             // a 1Ah came: the send stops there
    std::uint64_t afterEnd_ = 0;     // the bytes after that 1Ah
};

// The check of a whole text, as the file holds it.
CheckReport CheckProgram(std::string_view text, std::size_t maxBlock = kDefaultMaxBlock);

}  // namespace kald::app
