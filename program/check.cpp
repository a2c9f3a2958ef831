/*
 * Judges a program byte by byte as the send would read it. Feed hands the bytes before the first
 * 1Ah to Character, which keeps what only later bytes can settle: a waiting ':', the block's
 * length, the '%' seen. Finish settles what is still open, adds the findings of shape and sorts
 * them all. It moves the report out, so one ProgramCheck serves one text.
 */
#include "program/check.h"

#include <algorithm>
#include <cstdio>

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

}  // namespace

void ProgramCheck::Add(Position at, std::string what) {
    if (report_.findings.size() >= CheckReport::kMostListed) {
        ++report_.leftOut;
        return;
    }
    AddShape(at, std::move(what));
}

void ProgramCheck::AddShape(Position at, std::string what) {
    report_.findings.push_back({at.line, at.column, std::move(what)});
}

// Reports an overrun only now, because the block's full length is not known earlier. Finish calls
// it too, for a last line without LF.
void ProgramCheck::EndBlock() {
    if (overLimit_)
        Add(*overLimit_,
            "block of " + std::to_string(blockLength_) + " characters, longer than " + std::to_string(maxBlock_));
    overLimit_.reset();
    blockLength_ = 0;
    blockStart_ = true;
}

void ProgramCheck::JudgeColon(bool numberFollows) {
    // ":" stands for "O" only where a program number begins: the NC gives back "O".
    if (colon_ && !numberFollows) Add(*colon_, "':' is read back from the NC as 'O'");
    colon_.reset();
}

void ProgramCheck::Feed(std::string_view piece) {
    if (ended_) {
        afterEnd_ += piece.size();
        return;
    }
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] == kEndOfFile) {
            JudgeColon(false);
            ended_ = true;
            // A 1Ah at index 6 of a 9-byte piece leaves 9 - 6 - 1 = 2 bytes; later pieces are
            // added whole.
            afterEnd_ = piece.size() - i - 1;
            return;
        }
        Character(piece[i]);
    }
}

void ProgramCheck::Character(char c) {
    const auto b = static_cast<unsigned char>(c);
    // Must come before this character can set colon_, or a ':' would be judged by itself. ":12"
    // passes, ":A" is a finding.
    if (colon_) JudgeColon(c >= '0' && c <= '9');
    ++report_.bytesSent;
    if (c == '\r') ++report_.carriageReturns;
    if (c == ' ') ++report_.spaces;
    if (!Blank(c)) {
        if (!begin_) {
            begin_ = at_;
            firstIsPercent_ = c == '%';
        }
        if (c == '%') {
            if (!first_) first_ = at_;
            else if (!second_) second_ = at_;
        } else if (first_ && !second_) {
            somethingBetween_ = true;
        }
        last_ = at_;
        lastChar_ = c;
    }
    if (const auto wrong = OutsideTheCode(b)) Add(at_, *wrong);
    if (c == ':') {
        if (blockStart_) colon_ = at_;
        else Add(at_, "':' is read back from the NC as 'O'");
    }
    // The send turns CR into 8Dh and space into A0h and punches neither, so those two bytes met in
    // the file do not count either.
    if (c != '\r' && c != ' ' && c != '\n' && b != 0x8D && b != 0xA0) {
        // Equality marks the place once a block: with a limit of 256, the 257th counted character.
        if (++blockLength_ == maxBlock_ + 1) overLimit_ = at_;
    }
    if (!Blank(c)) blockStart_ = false;
    if (c == '\n') {
        ++report_.blocks;
        EndBlock();
        ++at_.line;
        at_.column = 1;
    } else {
        ++at_.column;
    }
}

CheckReport ProgramCheck::Finish() {
    JudgeColon(false);
    EndBlock();
    if (!firstIsPercent_) AddShape(begin_.value_or(Position{}), "the program does not begin with '%'");
    // last_ is set whenever firstIsPercent_ is. A lone "%" fails for want of a second, "%O1%X" for
    // its last character.
    if (firstIsPercent_ && (!second_ || lastChar_ != '%')) AddShape(*last_, "the program does not end with '%'");
    // Only blanks between the first two "%": the program is empty.
    if (firstIsPercent_ && second_ && !somethingBetween_)
        AddShape(*second_, "nothing between the first and the second '%'");
    // at_ still stands on the 1Ah, which never went through Character. A 1Ah that is the very last
    // byte gives no finding.
    if (afterEnd_ > 0)
        AddShape(at_, "1Ah ends the send here: the " + std::to_string(afterEnd_) + " bytes after it are not sent");
    // An overrun is added at its block's end, after findings that stand further right, and shape
    // findings come last of all.
    std::stable_sort(report_.findings.begin(), report_.findings.end(), [](const Finding& a, const Finding& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return std::move(report_);
}

CheckReport CheckProgram(std::string_view text, std::size_t maxBlock) {
    ProgramCheck check(maxBlock);
    check.Feed(text);
    return check.Finish();
}

}  // namespace kald::app
