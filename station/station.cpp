#include "station/station.h"

#include "host/eventfd_wake_up.h"
#include "host/headless_terminal.h"
#include "host/menu_terminal.h"
#include "host/ports.h"
#include "host/posix_drive.h"
#include "host/posix_files.h"
#include "host/profiles.h"
#include "host/signals.h"
#include "services/runner.h"

namespace kald::station {

LineResult LineOf(const host::Options& options) {
    Line line;
    std::string whence = "--com1 " + options.com1;
    if (!options.machine.empty()) {
        auto loaded = host::LoadMachineProfile(host::kProfileFile, options.machine);
        if (!loaded.profile) return {std::nullopt, loaded.error};
        line.profile = loaded.profile->line;
        line.machine = options.machine;
        if (!options.com1Given && !loaded.profile->port.empty()) {
            line.port = loaded.profile->port;
            whence = std::string(host::kProfileFile) + ": machine." + options.machine + ".port " + line.port;
        }
    }
    if (line.port.empty()) line.port = options.com1;
    // The operator's speed for this transfer goes before the profile's, and past the program's
    // option text as a profile's does: the line takes every speed a profile may give.
    if (options.speed) {
        if (!line.profile) line.profile.emplace();
        line.profile->speed = *options.speed;
    }
    if (!options.demo)
        if (const auto refusal = host::PortRefusal(line.port)) return {std::nullopt, whence + " is " + *refusal};
    return {std::move(line), {}};
}

struct Station::Parts {
    explicit Parts(const Setup& setup)
        : screen(setup.screen ? host::MenuTerminal(clock, setup.screen->in, setup.screen->out, setup.screen->ambiguousWidth)
                              : nullptr),
          headless(setup.screen || setup.terminal ? nullptr : std::make_unique<host::HeadlessTerminal>()),
          pc98(clock, {.terminal = screen           ? static_cast<pc98::Terminal*>(screen.get())
                                   : setup.terminal ? setup.terminal
                                                    : headless.get(),
                       .signals = &signals,
                       .serial = &serial,
                       .wake = &wake,
                       .drive = &drive,
                       .files = &files,
                       .mouseDriver = setup.screen.has_value(),
                       .terminalMouse = setup.screen && setup.screen->mouse,
                       .interactive = setup.screen && setup.screen->interactive}),
          services(pc98),
          program(services) {}

    SystemClock clock;
    host::SignalWatch signals;
    std::unique_ptr<pc98::Terminal> screen;
    std::unique_ptr<host::HeadlessTerminal> headless;
    host::PortHost serial;
    host::EventFdWakeUp wake;
    host::PosixDrive drive;
    host::PosixFiles files;
    pc98::Pc98 pc98;
    Services services;
    app::Program program;
};

Station::Station(const Setup& setup) : parts_(std::make_unique<Parts>(setup)), line_(setup.line), journal_(setup.journal) {
    Services& s = parts_->services;
    s.com.SetDevicePath(line_.port);
    s.com.SetLineProfile(line_.profile);
    s.watch.SetMachine(line_.machine);
    if (journal_) s.watch.Listen(*journal_);
}

Station::~Station() {
    if (journal_) parts_->services.watch.Forget(*journal_);
}

Clock& Station::GetClock() { return parts_->clock; }
pc98::Pc98& Station::Pc98() { return parts_->pc98; }
Services& Station::GetServices() { return parts_->services; }
app::Program& Station::Program() { return parts_->program; }
pc98::Terminal* Station::Screen() { return parts_->screen.get(); }

Outcome Station::Run(const std::function<void(app::Program&)>& work) {
    Services& s = parts_->services;
    s.reasons = Reasons{};
    Outcome outcome;
    outcome.status = Runner(parts_->pc98, s).Run([&] { work(parts_->program); });
    // The report on the screen gives the error's number and text; what the system refused
    // (the device, the file, the option) is for the operator who has to put it right.
    const bool errorReport = outcome.status > 2 && outcome.status < 128;
    if (errorReport && !s.reasons.Last().empty()) outcome.tell.push_back(s.reasons.Last());
    if (const auto& warning = parts_->pc98.GetDrives().StartWarning(); !warning.empty()) outcome.tell.push_back(warning);
    for (const std::string& notice : s.reasons.Notices()) outcome.tell.push_back(notice);
    return outcome;
}

Outcome Station::Transfer(const std::function<void(app::Program&)>& work) {
    return Run([&](app::Program& program) {
        // A speed of the profile goes past the option text, whose speed field is then left
        // empty: the text is the program's own, and the speed the line's.
        if (line_.profile && line_.profile->speed) program.SetTransferSpeed("");
        else program.LoadConfig();
        work(program);
    });
}

}  // namespace kald::station
