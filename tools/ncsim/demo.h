#pragma once
// The NC machine that stands on COM1 in demo mode, in the program's own process: a
// reception started from the menu gets a sample program punched out shortly after the port
// is opened, and a program sent to it is stored in a folder.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tools/ncsim/pty.h"
#include "tools/ncsim/simulator.h"

namespace kald::ncsim {

struct DemoOptions {
    // Where programs sent to the machine are stored (RECV0001.NC, ...); created if missing.
    // A relative folder is taken from the current directory at the start.
    std::filesystem::path storeFolder = "kald-demo-nc";
    // How long after the port opens the machine starts punching. A send from the menu puts
    // its DC2 on the line well within it, and the machine then listens instead.
    std::chrono::milliseconds punchDelay{700};
    std::function<void(const SimEvent&)> onEvent;  // on the machine's thread
    Clock* clock = nullptr;  // the machine's time; required. It must outlive the machine.
};

struct DemoNc {
    std::string comPath;                 // the device to open as COM1
    std::filesystem::path storeFolder;   // absolute

    // The machine stops when this is destroyed.
    Pty pty;
    std::unique_ptr<NcSimulator> simulator;
};

// The machine runs at the speed the program sets its port to, paced to that speed. Throws
// std::system_error when the pseudo-terminal or the folder cannot be made.
std::unique_ptr<DemoNc> StartDemoNc(const DemoOptions& options);

// The plain text the demo machine punches.
const std::string& DemoSampleProgram();

}  // namespace kald::ncsim
