#include "services/services.h"

#include "services/await.h"
#include "pc98/pc98.h"

namespace kald {

void Services::Steps::StepDone() {
    if (pc98_.Tick()) EndIfPc98Ended(pc98_);
    traps_.Dispatch();
}

void Services::Handlers::Interrupt(int number, RegistersX& regs) {
    steps_.Step([&] {
        pc98_.GetInterrupts().Interrupt(number, regs);
        // A wait inside the call (a key poll, the mouse) may have seen the machine end.
        EndIfPc98Ended(pc98_);
    });
    // The keyboard BIOS, DOS and the mouse driver never act on the STOP key's break. One asked
    // for while the program only polls them (in a dialog) is forgotten, so that it cannot
    // break a transfer begun later, before its first byte.
    pc98_.ClearBreakRequest();
}

Services::Services(pc98::Pc98& m)
    : traps(errors, steps_),
      console(m, steps_, errors),
      keyboard(m, console, steps_),
      files(m, channels, steps_, errors, &reasons),
      com(m, channels, steps_, errors, &reasons),
      memory(m.Vram(), m.GetDataSegment(), steps_, errors),
      pc98_(m),
      steps_(m, traps),
      handlers_(m, steps_) {
    pc98_.SetKeyHook([this](const pc98::KeyPress& key) { return traps.Hook(key.shift, key.Scan()); });
    // A silent line lets what was recorded reach its file: nothing shown is ever lost.
    com.SetWhenSilent([this] { files.WriteOutBuffers(); });
    com.SetWhenLineFault([this](int error) { watch.LineError(error); });
    com.SetWhenHeld([this](bool held) { watch.OutputHeld(held); });
    watch.SetUnsent([this] { return static_cast<std::uint64_t>(com.EndOutput()); });
}

Services::~Services() {
    pc98_.SetKeyHook(nullptr);
}

void Services::StartTransfer(TransferDirection direction, const std::string& dosName, const std::string& comOptions) {
    TransferStart start;
    start.direction = direction;
    start.dosName = dosName;
    start.hostPath = files.HostPath(dosName);
    start.port = com.DevicePath();
    start.settings = comOptions;
    // A machine's profile sets the line up in place of the program's options: its own settings
    // are the ones the line runs with.
    if (const auto& profile = com.Profile()) {
        const std::string speed = profile->speed ? std::to_string(*profile->speed) : comOptions.substr(0, comOptions.find(','));
        start.settings = speed + "," + profile->parity + "," + std::to_string(profile->dataBits) + "," +
                         std::to_string(profile->stopBits) +
                         (profile->flow == FlowControl::XonXoff ? ",XON/XOFF" : profile->flow == FlowControl::RtsCts ? ",RTS/CTS" : "") +
                         (profile->dsr ? ",DSR" : "");
    }
    if (direction == TransferDirection::Send) start.programSize = files.FileSize(dosName);
    watch.Start(std::move(start));
}

void Services::CloseAll(const Site& site) {
    steps_.Step([&] {
        com.ComClose(site);
        files.CloseFiles(site);
    });
}

void Services::ProgramEnd(const Site&) { throw ProgramExit{0}; }

}  // namespace kald
