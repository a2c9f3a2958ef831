#include "program/program.h"

#include "program/tapecode.h"
#include "base/sjis.h"

namespace kald::app {

namespace {

constexpr int kPortChannel = 1;
constexpr int kFileChannel = 2;
constexpr char kDc2 = 0x12;
constexpr char kDc4 = 0x14;
constexpr std::size_t kLeaderLength = 100;

// The line codes of CR and space (and of 8Dh and A0h, which the table leaves as they are):
// the tape carries neither.
constexpr bool Punched(std::uint8_t lineCode) { return lineCode != kCrLineCode && lineCode != kSpaceLineCode; }

}  // namespace

void Program::SendToNc() {
    auto& c = s_.console;
    dlog_.DlogInit();
    c.ConsoleSetColor(7);
    c.ConsoleClear();
    c.ConsoleLocate(1, 18);
    c.ConsoleWrite(SJ("＝＝＝パソコンからＮＣへ転送＝＝＝"));
    mouse_.MouseShow();
    const std::string sendFileName = dlog_.DlogFileSelect("*.*", SJ("転送するファイルを選んで下さい"));
    mouse_.MouseHide();
    if (!sendFileName.empty()) SendProgram(sendFileName);
    c.ConsoleClear();
}

void Program::SendProgram(const std::string& sendFileName) {
    auto& c = s_.console;
    const std::string options = transferSpeed_ + ",N,8,1,BIN,RS";
    s_.StartTransfer(TransferDirection::Send, sendFileName, options);
    s_.com.ComOpen(kPortChannel, "COM1:" + options, ChannelMode::Output);
    s_.files.FileOpenInput(kFileChannel, sendFileName);
    const std::size_t leader = s_.com.LeaderLength(kLeaderLength);
    s_.com.ComWrite(kPortChannel, kDc2 + std::string(leader, '\0'));
    s_.watch.LineBytes(1 + leader);
    // The screen shows the file as text: a lead byte waits for its trail, so that the two
    // are written as the one character they are.
    std::string lead;
    while (!s_.files.FileAtEnd(kFileChannel)) {
        const std::string b = s_.files.FileReadBytes(kFileChannel, 1);
        s_.watch.ProgramBytes(b);
        const auto byte = static_cast<std::uint8_t>(b[0]);
        if (!lead.empty() && IsTrailByte(byte)) {
            c.ConsoleWrite(lead + b);
            lead.clear();
        } else {
            if (!lead.empty()) c.ConsoleWrite(lead);
            lead.clear();
            if (IsLeadByte(byte)) lead = b;
            else c.ConsoleWrite(b);
        }
        const std::uint8_t lineCode = TxTapeCode(byte);
        if (Punched(lineCode)) {
            s_.com.ComWrite(kPortChannel, std::string(1, static_cast<char>(lineCode)));
            s_.watch.LineBytes(1);
            if (lineCode == kEndOfBlock) s_.watch.BlockEnded();
        }
    }
    if (!lead.empty()) c.ConsoleWrite(lead);
    s_.com.ComWrite(kPortChannel, std::string(leader, '\0') + kDc4);
    s_.watch.LineBytes(leader + 1);
    s_.CloseAll();
    s_.watch.End(TransferResult::Done);
}

}  // namespace kald::app
