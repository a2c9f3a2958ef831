#pragma once
// The whole program on the scripted machine of the services tests.

#include "program/program.h"
#include "base/sjis.h"
#include "support/services_fixture.h"

namespace kald::testing {

// The program's screens, as a step waits for them: the menu, the prompt for the name of the
// file to receive (blinking yellow), and the reception under way (the prompt turned steady
// white once the name is taken and the line is open).
inline bool AtMenu(const pc98::TextVram& v) { return ShowsAt(v, 16, 14, SJ("処理を選択して下さい。")); }
inline bool AtNamePrompt(const pc98::TextVram& v) {
    return ShowsAt(v, 12, 17, SJ("保存するファイル名を入力して下さい。")) && (v.Attr(12, 17) & 0xFF) == 0xC3;
}
inline bool Receiving(const pc98::TextVram& v) {
    return ShowsAt(v, 12, 17, SJ("保存するファイル名を入力して下さい。")) && (v.Attr(12, 17) & 0xFF) == 0xE1;
}

class ProgramTest : public ServicesTest {
protected:
    // Runs the program from its start; the script sees the screen at every poll for keys.
    int Run(FakeTerminal::Script script) {
        return RunServices(std::move(script), [](Services& services) -> Body {
            auto program = std::make_shared<app::Program>(services);
            return [program] { program->StartUp(); };
        });
    }
};

}  // namespace kald::testing
