/*
 * Sets up a simulated machine on the master side of a new pseudo-terminal and returns it with the
 * slave's path for the program to open. The folder is made before the terminal, and the simulator
 * comes last because it works on the terminal's descriptor.
 */
#include "tools/ncsim/demo.h"

namespace kald::ncsim {

const std::string& DemoSampleProgram() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::string program =
        "%\n"
        "O1001(DEMO FACE MILL)\n"
        "N10 G21 G17 G40 G49 G80 G90\n"
        "N20 T01 M06\n"
        "N30 G54 G00 X-5. Y-5. S2400 M03\n"
        "N40 G43 Z25. H01 M08\n"
        "N50 G01 Z-1. F300\n"
        "N60 X105. F600\n"
        "N70 Y105.\n"
        "N80 X-5.\n"
        "N90 Y-5.\n"
        "N100 G00 Z25. M09\n"
        "N110 G91 G28 Z0 M05\n"
        "N120 M30\n"
        "%\n";
    return program;
}

std::unique_ptr<DemoNc> StartDemoNc(const DemoOptions& options) {
    auto demo = std::make_unique<DemoNc>();
    demo->storeFolder = std::filesystem::absolute(options.storeFolder);
    std::filesystem::create_directories(demo->storeFolder);
    demo->pty = OpenPty();
    demo->comPath = demo->pty.slavePath;

    SimulatorOptions sim;
    sim.line = LineKind::PtyMaster;
    sim.followPcSpeed = true;
    sim.storeFolder = demo->storeFolder;
    sim.punchProgram = DemoSampleProgram();
    sim.punchName = "the sample program";
    sim.autoPunch = AutoPunch::EachOpen;
    sim.punchDelay = options.punchDelay;
    sim.clock = options.clock;
    sim.onEvent = options.onEvent;
    // The simulator borrows the descriptor. DemoNc declares pty before simulator, so destruction
    // stops the machine before the descriptor closes.
    demo->simulator = std::make_unique<NcSimulator>(demo->pty.master.get(), std::move(sim));
    return demo;
}

}  // namespace kald::ncsim
