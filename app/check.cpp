/*
 * Walks the program text once, byte by byte, collecting what the control may reject and counting
 * what the send drops. The walk tracks the position, the state of the current block and where the
 * '%' and the outermost characters that are not blank stand. The rules on '%' are judged
 * afterwards, since they need the whole text. Findings arise out of order, so they are sorted
 * last.
 */
#include "app/check.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace kald::app {

namespace {

constexpr char kEndOfFile = 0x1A;

bool Blank(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

std::string Hex(unsigned char b) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", b);
    return text;
}

// What is wrong with one character, or nothing. A ":" is judged with what stands around it.
std::optional<std::string> OutsideTheCode(unsigned char b) {
    if (b >= 0x80) return "byte " + Hex(b) + " has bit 7 set: the tape code has no such character";
    if (b >= 'a' && b <= 'z')
        return std::string("lower case letter '") + static_cast<char>(b) + "': the tape code has capitals only";
    if (b == '[') return "'[' is not in the tape code";
    if (b < 0x20 && b != '\n' && b != '\r' && b != '\t') return "control code " + Hex(b) + " is not in the tape code";
    return std::nullopt;
}

struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
};

}  // namespace

CheckReport CheckProgram(std::string_view text, std::size_t maxBlock) {
    CheckReport report;
    // Without a 1Ah, find gives npos, and min turns that into the size of the text.
    const std::size_t end = std::min(text.find(kEndOfFile), text.size());
    report.bytesSent = end;
    const auto add = [&](Position at, std::string what) {
        report.findings.push_back({at.line, at.column, std::move(what)});
    };

    Position at;
    // The first two "%", and the first and last characters that are not blank.
    std::optional<Position> first, second, begin, last;
    bool firstIsPercent = false;
    char lastChar = 0;
    bool blockStart = true;  // nothing but blanks yet on this line
    std::size_t blockLength = 0;
    std::optional<Position> overLimit;
    const auto endBlock = [&] {
        if (overLimit)
            add(*overLimit,
                "block of " + std::to_string(blockLength) + " characters, longer than " + std::to_string(maxBlock));
        overLimit.reset();
        blockLength = 0;
        blockStart = true;
    };

    for (std::size_t i = 0; i < end; ++i) {
        const char c = text[i];
        const auto b = static_cast<unsigned char>(c);
        if (c == '\r') ++report.carriageReturns;
        if (c == ' ') ++report.spaces;
        if (!Blank(c)) {
            if (!begin) {
                begin = at;
                firstIsPercent = c == '%';
            }
            if (c == '%') {
                if (!first) first = at;
                else if (!second) second = at;
            }
            last = at;
            lastChar = c;
        }
        if (const auto wrong = OutsideTheCode(b)) add(at, *wrong);
        // ":" stands for "O" only where a program number begins: the NC gives back "O".
        const bool programNumber = blockStart && i + 1 < end && text[i + 1] >= '0' && text[i + 1] <= '9';
        // blockStart is read before this character clears it: ":1234" at the start of a line
        // passes, while "N10:5" and ": 12" are findings.
        if (c == ':' && !programNumber) add(at, "':' is read back from the NC as 'O'");
        // 8Dh and A0h are CR and space with bit 7 set: findings, yet not counted in the block. A
        // tab is counted.
        if (c != '\r' && c != ' ' && c != '\n' && b != 0x8D && b != 0xA0) {
            // Marks the first character past the limit, the 257th for 256; the count runs on so
            // that the message gives the full length.
            if (++blockLength == maxBlock + 1) overLimit = at;
        }
        if (!Blank(c)) blockStart = false;
        if (c == '\n') {
            ++report.blocks;
            endBlock();
            ++at.line;
            at.column = 1;
        } else {
            ++at.column;
        }
    }
    // The last line may have no LF to close it.
    endBlock();

    if (!firstIsPercent) add(begin.value_or(Position{}), "the program does not begin with '%'");
    // A leading '%' has set last too, so it can be read here; a lone '%' is reported at its own
    // place.
    if (firstIsPercent && (!second || lastChar != '%')) add(*last, "the program does not end with '%'");
    if (firstIsPercent && second) {
        // Only blanks between the first two "%": the program is empty.
        const bool nothing = [&] {
            // Needs no bound, because second proves that another '%' follows.
            for (std::size_t i = text.find('%') + 1; text[i] != '%'; ++i)
                if (!Blank(text[i])) return false;
            return true;
        }();
        if (nothing) add(*second, "nothing between the first and the second '%'");
    }
    // With 10 bytes and 1Ah at index 6, 10 - 6 - 1 = 3 bytes are reported; a 1Ah as the last byte
    // gives no finding.
    if (end < text.size() && end + 1 < text.size())
        add(at,
            "1Ah ends the send here: the " + std::to_string(text.size() - end - 1) + " bytes after it are not sent");
    // A long block is added only at its line's end, after later columns of that line. The stable
    // sort keeps findings at one position in the order they were added.
    std::stable_sort(report.findings.begin(), report.findings.end(), [](const Finding& a, const Finding& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return report;
}

}  // namespace kald::app
