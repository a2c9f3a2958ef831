#include "program/program.h"

#include <array>

#include "program/tapecode.h"
#include "base/sjis.h"

namespace kald::app {

namespace {

constexpr int kPortChannel = 1;
constexpr int kFileChannel = 2;
constexpr std::uint8_t kEsc = 0x1B;

// What a whole byte of a program under way asks of the reception, looked up once a byte:
// stored (as its plain code), dropped, or the long way (the "%", the end of a block, and every
// damaged byte, which is counted).
enum class Kind : std::uint8_t { Stored, Dropped, LongWay };

struct ByteKinds {
    std::array<Kind, 256> kind{};
    std::array<char, 256> plain{};
};

const ByteKinds& Kinds() {
    static const ByteKinds kinds = [] {
        ByteKinds k;
        for (int i = 0; i < 256; ++i) {
            const auto b = static_cast<std::uint8_t>(i);
            k.plain[i] = static_cast<char>(RxTapeCode(b));
            if (!HasEvenParity(b) || b == kPercentLineCode || b == kEndOfBlock) k.kind[i] = Kind::LongWay;
            else if (b == kCrLineCode || b == kSpaceLineCode || b == kPlainSpace) k.kind[i] = Kind::Dropped;
            else k.kind[i] = Kind::Stored;
        }
        return k;
    }();
    return kinds;
}

}  // namespace

void Program::ReceiveFromNc() {
    auto& c = s_.console;
    EscTrapsOn();
    c.ConsoleSetColor(7);
    c.ConsoleClear();
    c.ConsoleLocate(1, 18);
    c.ConsoleWrite(SJ("＝＝＝ＮＣからパソコンへ転送＝＝＝"));
    const std::string prompt = SJ("保存するファイル名を入力して下さい。");
    c.ConsoleSetColor(22);
    c.ConsoleLocate(12, 17);
    c.ConsoleWrite(prompt);
    c.ConsoleSetColor(7);
    std::string saveFileName = s_.keyboard.LineEntry();
    // The prompt stops blinking; the received program is shown from where the name began.
    c.ConsoleLocate(12, 17);
    c.ConsoleWrite(prompt);
    EscTrapsOff();
    ReceiveProgram(saveFileName);
}

bool Program::ReceiveProgram(const std::string& saveFileName) {
    auto& c = s_.console;
    int percentCount = 0;
    const std::string options = transferSpeed_ + ",N,8,1,BIN,CS0,RS";
    s_.StartTransfer(TransferDirection::Receive, saveFileName, options);
    s_.com.ComOpen(kPortChannel, "COM1:" + options, ChannelMode::Input);
    s_.files.FileOpenOutput(kFileChannel, saveFileName);
    // What came is taken a run at a time and shown, stored and told a piece at a time: up to
    // the end of a block, up to a damaged byte, or up to the end of the run. Each piece goes
    // out as its bytes would have one by one, and in the same order with the watch's events.
    std::string pieces;  // room for a run's bytes as stored: a block's end stores two
    const ByteKinds& kinds = Kinds();
    while (percentCount != 2) {
        // ESC while the line is silent gives up the reception: what was recorded stays in the
        // file, and an NC that never punches its "%" cannot hold the operator here. A run ends
        // at a "%", so that nothing after the program's last is taken off the line.
        auto received = s_.com.ComReadRunUnlessKey(kPortChannel, kPercentLineCode, kEsc);
        if (!received) {
            s_.CloseAll();
            s_.watch.End(TransferResult::GivenUp);
            return false;
        }
        const std::string_view run = *received;
        if (pieces.size() < 2 * run.size()) pieces.resize(2 * run.size());
        char* const piece = pieces.data();
        std::size_t length = 0;   // of the piece not yet put out
        std::size_t counted = 0;  // of the run's bytes, those the watch has counted
        const auto putOut = [&](std::size_t upTo) {
            s_.watch.LineBytes(upTo - counted);
            counted = upTo;
            if (length == 0) return;
            const std::string_view bytes(piece, length);
            c.ConsoleWriteBytes(bytes);
            s_.files.FileWrite(kFileChannel, bytes);
            s_.watch.ProgramBytes(bytes);
            length = 0;
        };
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (percentCount >= 1) {
                // The bytes that are only stored or dropped, in one go up to the next that is not.
                std::size_t n = length;
                for (; i < run.size(); ++i) {
                    const auto common = static_cast<std::uint8_t>(run[i]);
                    const Kind kind = kinds.kind[common];
                    if (kind == Kind::LongWay) break;
                    if (kind == Kind::Stored) piece[n++] = kinds.plain[common];
                }
                length = n;
                if (i == run.size()) break;
            }
            const auto b = static_cast<std::uint8_t>(run[i]);
            if (b == kPercentLineCode) ++percentCount;
            if (percentCount < 1) continue;
            // A damaged byte is kept as it came; it is counted, with the block it is in.
            if (!HasEvenParity(b)) {
                putOut(i + 1);
                s_.watch.ParityFault(s_.watch.Current().blocks + 1);
            }
            if (b == kCrLineCode || b == kSpaceLineCode || b == kPlainSpace) continue;
            if (b == kEndOfBlock) {
                piece[length++] = '\r';
                piece[length++] = '\n';
                putOut(i + 1);
                s_.watch.BlockEnded();
                continue;
            }
            piece[length++] = static_cast<char>(RxTapeCode(b));
        }
        putOut(run.size());
    }
    s_.files.FileWrite(kFileChannel, "\r\n\x1A");
    s_.watch.ProgramBytes("\r\n\x1A");
    s_.CloseAll();
    s_.watch.End(TransferResult::Done);
    return true;
}

}  // namespace kald::app
