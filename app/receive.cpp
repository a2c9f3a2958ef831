#include "app/program.h"

#include "app/tapecode.h"
#include "base/sjis.h"

namespace kald::app {

namespace {

constexpr int kPortChannel = 1;
constexpr int kFileChannel = 2;
constexpr std::uint8_t kEsc = 0x1B;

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
    while (percentCount != 2) {
        // ESC while the line is silent gives up the reception: what was recorded stays in the
        // file, and an NC that never punches its "%" cannot hold the operator here.
        auto received = s_.com.ComReadBytesUnlessKey(kPortChannel, 1, kEsc);
        if (!received) {
            s_.CloseAll();
            s_.watch.End(TransferResult::GivenUp);
            return false;
        }
        s_.watch.LineBytes(1);
        auto b = static_cast<std::uint8_t>((*received)[0]);
        if (b == kPercentLineCode) ++percentCount;
        if (percentCount < 1) continue;
        // A damaged byte is kept as it came; it is counted, with the block it is in.
        if (!HasEvenParity(b)) s_.watch.ParityFault(s_.watch.Current().blocks + 1);
        if (b == kCrLineCode || b == kSpaceLineCode || b == kPlainSpace) continue;
        if (b == kEndOfBlock) {
            c.ConsoleWrite("\r\n");
            s_.files.FileWrite(kFileChannel, "\r\n");
            s_.watch.ProgramBytes("\r\n");
            s_.watch.BlockEnded();
            continue;
        }
        std::string plain(1, static_cast<char>(RxTapeCode(b)));
        c.ConsoleWrite(plain);
        s_.files.FileWrite(kFileChannel, plain);
        s_.watch.ProgramBytes(plain);
    }
    s_.files.FileWrite(kFileChannel, "\r\n\x1A");
    s_.watch.ProgramBytes("\r\n\x1A");
    s_.CloseAll();
    s_.watch.End(TransferResult::Done);
    return true;
}

}  // namespace kald::app
