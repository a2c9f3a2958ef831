/*
 * Ties the program's keys and errors to their handlers. TrapSetUp runs once at the start and turns
 * on the Ctrl+C traps; the ESC traps are only defined there, and a screen turns them on while ESC
 * may leave it.
 */
#include "program/program.h"

namespace kald::app {

void Program::TrapSetUp() {
    s_.errors.ErrorTrapSet([this] { ErrorTrapHandler(); });
    s_.traps.KeyTrapDefine(kTrapCtrlC, std::string{'\x10', '\x2B'});
    s_.traps.KeyTrapDefine(kTrapCtrlCCaps, std::string{'\x12', '\x2B'});
    s_.traps.KeyTrapSetHandler(kTrapCtrlC, [this] { CtrlCTrapHandler(); });
    s_.traps.KeyTrapOn(kTrapCtrlC);
    s_.traps.KeyTrapSetHandler(kTrapCtrlCCaps, [this] { CtrlCTrapHandler(); });
    s_.traps.KeyTrapOn(kTrapCtrlCCaps);
    // Built from a list of characters: a string literal would end at its first zero byte.
    s_.traps.KeyTrapDefine(kTrapEsc, std::string{'\x00', '\x00'});
    s_.traps.KeyTrapDefine(kTrapEscCaps, std::string{'\x02', '\x00'});
}

void Program::ErrorTrapHandler() {
    s_.console.ConsoleBeep();
    s_.console.ConsoleSetColor(7);
    s_.console.ConsoleClear();
    // Raised again from inside the handler, the error is not trapped: the report ends the program.
    s_.errors.RaiseError(s_.errors.LastError());
}

void Program::CtrlCTrapHandler() { s_.console.ConsoleBeep(); }

// Shuts the traps and closes the channels before the throw, which unwinds the screen up to the
// catch in MainMenu.
void Program::EscTrapHandler() {
    EscTrapsOff();
    s_.CloseAll();
    throw JumpToPoint{kMenuTop};
}

void Program::EscTrapsOn() {
    s_.traps.KeyTrapSetHandler(kTrapEsc, [this] { EscTrapHandler(); });
    s_.traps.KeyTrapOn(kTrapEsc);
    s_.traps.KeyTrapSetHandler(kTrapEscCaps, [this] { EscTrapHandler(); });
    s_.traps.KeyTrapOn(kTrapEscCaps);
}

void Program::EscTrapsOff() {
    s_.traps.KeyTrapOff(kTrapEsc);
    s_.traps.KeyTrapOff(kTrapEscCaps);
}

}  // namespace kald::app
