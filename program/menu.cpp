/*
 * Starts the program and runs the menu loop, which the operations come back to. An operation ends
 * by returning or by a JumpToPoint thrown from the ESC handler; either way the loop draws the menu
 * afresh.
 */
#include "program/program.h"

#include "base/sjis.h"

namespace kald::app {

namespace {

const std::string& Frame() {
    static const std::string glyph = "\xEB\x94";
    return glyph;
}

std::string Frames(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += Frame();
    return s;
}

// The inside must come to 38 columns, as in a blank row: 4 + 26 for the first item + 8 trailing.
std::string BoxRow(const std::string& item, int trailingBlanks) {
    return Frame() + std::string(4, ' ') + item + std::string(trailingBlanks, ' ') + Frame();
}

}  // namespace

void Program::StartUp() {
    // Set before the speed file is read, so that an error there already has its handler.
    TrapSetUp();
    LoadConfig();
    MainMenu();
}

void Program::DrawMenu() {
    auto& c = s_.console;
    c.ConsoleClear();
    c.ConsoleSetColor(3);
    c.ConsoleLocate(1, 2);
    c.ConsoleWrite(Frames(5) + SJ("　カルデナ通信ユーティル　") + "KALD Ver.1.00" + std::string(15, ' ') + Frames(5));
    c.ConsoleSetColor(7);
    const std::string blankRow = Frame() + std::string(38, ' ') + Frame();
    const std::string rows[] = {
        Frames(21),
        blankRow,
        BoxRow(SJ("１．ＮＣからパソコンへ転送"), 8),
        blankRow,
        BoxRow(SJ("２．パソコンからＮＣへ転送"), 8),
        blankRow,
        BoxRow(SJ("３．設定"), 26),
        blankRow,
        BoxRow(SJ("４．終了"), 26),
        blankRow,
        Frames(21),
    };
    // Eleven rows from 4 to 14, which leaves row 15 free above the prompt.
    int row = 4;
    for (const std::string& text : rows) {
        c.ConsoleLocate(row++, 14);
        c.ConsoleWrite(text);
    }
    c.ConsoleSetColor(22);
    c.ConsoleLocate(16, 14);
    c.ConsoleWrite(SJ("処理を選択して下さい。"));
}

void Program::MainMenu() {
    for (;;) {
        try {
            DrawMenu();
            // Without this the last choice would still stand, and its operation would start again
            // with no key pressed.
            menuKey_.clear();
            while (menuKey_ != "1" && menuKey_ != "2" && menuKey_ != "3" && menuKey_ != "4")
                menuKey_ = s_.keyboard.KeyReadNoWait();
            switch (menuKey_[0]) {
                case '1': ReceiveFromNc(); break;
                case '2': SendToNc(); break;
                case '3': SpeedSettings(); break;
                // Needs no break: QuitProgram does not return.
                case '4': QuitProgram();
            }
        } catch (const JumpToPoint& jump) {
            if (jump.point != kMenuTop) throw;
        }
    }
}

void Program::QuitProgram() {
    s_.console.ConsoleSetColor(7);
    s_.console.ConsoleClear();
    s_.ProgramEnd();
}

}  // namespace kald::app
