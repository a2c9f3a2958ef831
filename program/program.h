#pragma once
// The program: start-up, the main menu and its operations, and the handlers of its traps.

#include <string>
#include <utility>

#include "dialog/dlog_mgr.h"
#include "mouse/mouse.h"
#include "services/services.h"

namespace kald::app {

class Program {
public:
    explicit Program(Services& services) : s_(services) {}

    // Start-up and the menu loop; leaves only through the end of the program.
    void StartUp();
    void MainMenu();
    [[noreturn]] void QuitProgram();

    // Traps and their handlers.
    void TrapSetUp();
    void ErrorTrapHandler();
    void CtrlCTrapHandler();
    void EscTrapHandler();

    // The transfer speed and its file.
    void LoadConfig();
    void SaveConfig();
    void SpeedSettings();

    void ReceiveFromNc();
    void SendToNc();
    // The transfers themselves, for the menu and the subcommands alike: the file named, the
    // port opened at the transfer speed, one framing and one conversion. A reception is
    // whole once its second "%" has come; given up (ESC, or the line silent past its limit)
    // it keeps what came.
    void SendProgram(const std::string& dosName);
    bool ReceiveProgram(const std::string& dosName);

    void SetTransferSpeed(std::string speed) { transferSpeed_ = std::move(speed); }

    // The point the ESC handler continues at.
    static constexpr int kMenuTop = 1;

    // Trap numbers of the program's keys.
    static constexpr int kTrapCtrlC = 15;
    static constexpr int kTrapCtrlCCaps = 16;
    static constexpr int kTrapEsc = 17;
    static constexpr int kTrapEscCaps = 18;

private:
    void EscTrapsOn();
    void EscTrapsOff();
    void DrawMenu();

    Services& s_;
    std::string transferSpeed_;
    std::string menuKey_;
    // The mouse and the dialog manager live for the whole run: the driver is found once, and
    // the file dialog opens where it was last left.
    mouse::Mouse mouse_{s_.console, s_.errors, s_.interrupts};
    dialog::DlogMgr dlog_{s_.console, s_.memory, s_.files, s_.errors, mouse_, s_.interrupts, s_.reasons};
};

}  // namespace kald::app
