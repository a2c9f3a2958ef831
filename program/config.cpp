/*
 * Keeps the transfer speed in a small file and lets the operator change it on a screen of four
 * choices. The speed is held as text, since the transfers put it straight into the port's options.
 * StartUp loads it before the menu runs; SpeedSettings changes it and saves at once.
 */
#include "program/program.h"

#include "base/sjis.h"

namespace kald::app {

namespace {

constexpr const char* kConfigFile = "XFRCNF.CNF";
constexpr int kConfigChannel = 9;

struct SpeedChoice {
    char key;
    const char* value;
    const char* highlight;
    int column;
};

// The columns follow from kChoiceLine, written at column 16 with 10 characters to a choice: 16,
// 26, 36, 46. A change to one needs the other.
constexpr SpeedChoice kSpeeds[] = {
    {'1', "1200", "1:1200 ", 16},
    {'2', "2400", "2:2400 ", 26},
    {'3', "4800", "3:4800 ", 36},
    {'4', "9600", "4:9600 ", 46},
};

constexpr const char* kChoiceLine = "1:1200    2:2400    3:4800    4:9600 ";

}  // namespace

void Program::LoadConfig() {
    s_.files.FileOpenInput(kConfigChannel, kConfigFile);
    transferSpeed_ = s_.files.FileReadItem(kConfigChannel);
    s_.CloseAll();
}

void Program::SaveConfig() {
    // The new speed is written in full before it takes the old file's place, so a save that
    // fails leaves the previous file as it was and the next start still finds its speed.
    s_.files.FileOpenOutputReplacing(kConfigChannel, kConfigFile);
    s_.files.FileWriteLine(kConfigChannel, transferSpeed_);
    s_.CloseAll();
}

void Program::SpeedSettings() {
    auto& c = s_.console;
    EscTrapsOn();
    c.ConsoleSetColor(7);
    c.ConsoleClear();
    c.ConsoleLocate(1, 18);
    c.ConsoleWrite(SJ("＝＝＝転送速度の設定＝＝＝"));
    c.ConsoleLocate(6, 16);
    c.ConsoleWrite(SJ("（現在値＝") + transferSpeed_ + SJ("）"));
    c.ConsoleLocate(8, 16);
    c.ConsoleWrite(kChoiceLine);
    for (const SpeedChoice& choice : kSpeeds) {
        if (transferSpeed_ == choice.value) {
            c.ConsoleSetColor(15);
            c.ConsoleLocate(8, choice.column);
            c.ConsoleWrite(choice.highlight);
        }
    }
    c.ConsoleLocate(10, 16);
    c.ConsoleSetColor(22);
    c.ConsoleWrite(SJ("番号を選択して下さい　"));
    // Holds the choice until Enter: ESC leaves by an exception, and transferSpeed_ then keeps its
    // old value.
    std::string pendingSpeed = transferSpeed_;
    for (;;) {
        std::string key = s_.keyboard.KeyReadNoWait();
        if (key == "\r") break;
        for (const SpeedChoice& choice : kSpeeds) {
            if (key.size() == 1 && key[0] == choice.key) {
                pendingSpeed = choice.value;
                // The whole line is drawn again in the plain colour first, which takes the
                // highlight off the earlier choice.
                c.ConsoleSetColor(7);
                c.ConsoleLocate(8, 16);
                c.ConsoleWrite(kChoiceLine);
                c.ConsoleSetColor(15);
                c.ConsoleLocate(8, choice.column);
                c.ConsoleWrite(choice.highlight);
            }
        }
    }
    // Off before the new speed is taken over, so that ESC cannot break into the save.
    EscTrapsOff();
    transferSpeed_ = pendingSpeed;
    c.ConsoleSetColor(3);
    c.ConsoleLocate(6, 26);
    c.ConsoleWrite(transferSpeed_);
    SaveConfig();
}

}  // namespace kald::app
