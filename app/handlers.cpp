/*
 * Decides what interrupts the program: errors, Ctrl+C and ESC. TrapSetUp must run first, as it
 * defines the keys that EscTrapsOn and EscTrapsOff later switch around the stretches where ESC may
 * abandon the work.
 */
#include "app/program.h"

namespace kald::app {

void Program::TrapSetUp() {
    p_.errors.ErrorTrapSet([this] { ErrorTrapHandler(); });
    p_.traps.KeyTrapDefine(kTrapCtrlC, std::string{'\x10', '\x2B'});
    p_.traps.KeyTrapDefine(kTrapCtrlCCaps, std::string{'\x12', '\x2B'});
    p_.traps.KeyTrapSetHandler(kTrapCtrlC, [this] { CtrlCTrapHandler(); });
    p_.traps.KeyTrapOn(kTrapCtrlC);
    p_.traps.KeyTrapSetHandler(kTrapCtrlCCaps, [this] { CtrlCTrapHandler(); });
    p_.traps.KeyTrapOn(kTrapCtrlCCaps);
    // Only defined here: without a handler and KeyTrapOn, which EscTrapsOn supplies, ESC is not
    // trapped yet.
    p_.traps.KeyTrapDefine(kTrapEsc, std::string{'\x00', '\x00'});
    p_.traps.KeyTrapDefine(kTrapEscCaps, std::string{'\x02', '\x00'});
}

void Program::ErrorTrapHandler() {
    p_.console.ConsoleBeep();
    p_.console.ConsoleSetColor(7);
    p_.console.ConsoleClear();
    // Raised again from inside the handler, the error is not trapped: the report ends the program.
    p_.errors.RaiseError(p_.errors.LastError());
}

void Program::CtrlCTrapHandler() { p_.console.ConsoleBeep(); }

void Program::EscTrapHandler() {
    // Off before the files are closed, so that another ESC does not start this handler again. The
    // throw then abandons the interrupted work, and nothing after it runs.
    EscTrapsOff();
    p_.CloseAll();
    throw JumpToPoint{kMenuTop};
}

void Program::EscTrapsOn() {
    p_.traps.KeyTrapSetHandler(kTrapEsc, [this] { EscTrapHandler(); });
    p_.traps.KeyTrapOn(kTrapEsc);
    p_.traps.KeyTrapSetHandler(kTrapEscCaps, [this] { EscTrapHandler(); });
    p_.traps.KeyTrapOn(kTrapEscCaps);
}

void Program::EscTrapsOff() {
    p_.traps.KeyTrapOff(kTrapEsc);
    p_.traps.KeyTrapOff(kTrapEscCaps);
}

}  // namespace kald::app
