// KALD: the machine is set up from the command line, the program runs on it, and the
// terminal is given back as it was, however the program ends.

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "program/program.h"
#include "base/charset.h"
#include "base/plugin.h"
#include "host/journal_place.h"
#include "host/options.h"
#include "host/signals.h"
#include "host/serial_ports.h"
#include "journal/journal.h"
#include "journal/journal_list.h"
#include "pc98/pc98.h"
#include "serve/supervisor.h"
#include "station/station.h"
#include "tools/ncsim/demo.h"

namespace {

using kald::commands::Say;

void UseUtf8Locale() {
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// What the journal has to tell while the screen is up waits until the terminal is given back.
class HeldLines {
public:
    void Hold(bool hold) {
        hold_ = hold;
        if (hold_) return;
        for (const auto& line : held_) Say(line);
        held_.clear();
    }
    void operator()(const std::string& line) {
        if (hold_) held_.push_back(line);
        else Say(line);
    }

private:
    bool hold_ = false;
    std::vector<std::string> held_;
};

// Options that print something and end: the status to end with, or nothing when KALD runs.
std::optional<int> AnsweredAtOnce(const kald::host::Options& options) {
    if (!options.help.empty()) {
        std::cout << options.help;
        return 0;
    }
    if (options.version) {
        std::cout << "kald " << KALD_VERSION << "\n";
        return 0;
    }
    if (options.listPorts) {
        kald::host::PrintSerialPorts(std::cout);
        return 0;
    }
    return std::nullopt;
}

struct TerminalFds {
    int in = STDIN_FILENO;
    int out = STDOUT_FILENO;
};

// With its standard input or output redirected, KALD still works the terminal it was started
// from; only the report's wait for a key is left out then.
std::optional<TerminalFds> FindTerminal() {
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return TerminalFds{};
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return std::nullopt;
    return TerminalFds{tty, tty};
}

bool MapDrives(kald::pc98::Pc98& machine, const kald::host::Options& options) {
    for (const auto& [letter, dir] : options.drives) {
        std::string why;
        if (!machine.GetDrives().Map(letter, dir, &why)) {
            Say(std::string("--drive ") + letter + "=" + dir + ": " + why);
            return false;
        }
    }
    return true;
}

// The simulated NC of --demo, whose line is then COM1.
std::unique_ptr<kald::ncsim::DemoNc> StartDemo(kald::station::Station& station) {
    try {
        kald::ncsim::DemoOptions options;
        options.clock = &station.GetClock();
        auto demo = kald::ncsim::StartDemoNc(options);
        station.Port().SetDevicePath(demo->comPath);
        return demo;
    } catch (const std::exception& e) {
        Say(std::string("the demo NC did not start: ") + e.what());
        return nullptr;
    }
}

// The menu on the terminal KALD was started from, until the program ends; the terminal is
// given back however it ends, and what the system refused is told after it.
int Menu(const kald::host::Options& options, const kald::station::Line& line, kald::TransferWatcher* journal,
         HeldLines& held) {
    using namespace kald;
    const auto fds = FindTerminal();
    if (!fds) {
        Say("needs a terminal, and has none");
        return 2;
    }
    std::optional<station::Station> station;
    try {
        station.emplace(station::Setup{.line = line,
                                       .screen = station::Screen{.in = fds->in,
                                                                 .out = fds->out,
                                                                 .ambiguousWidth = options.ambiguousWidth,
                                                                 .mouse = !options.noMouse,
                                                                 .interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)},
                                       .journal = journal});
    } catch (const plugin::Missing& e) {
        Say(e.what());
        return plugin::kMissingPart;
    } catch (const std::exception& e) {
        Say(e.what());
        return 70;
    }
    if (!MapDrives(station->Pc98(), options)) return 2;
    std::unique_ptr<ncsim::DemoNc> demo;
    if (options.demo && !(demo = StartDemo(*station))) return 2;

    pc98::Terminal& terminal = *station->Screen();
    try {
        terminal.Start();
    } catch (const std::exception& e) {
        Say(e.what());
        return 2;
    }
    station::Outcome outcome;
    held.Hold(true);
    try {
        outcome = station->Run([](app::Program& program) { program.StartUp(); });
    } catch (const std::exception& e) {
        terminal.Stop();
        held.Hold(false);
        Say(e.what());
        return 70;
    }
    terminal.Stop();
    held.Hold(false);
    for (const std::string& text : outcome.tell) Say(text);
    return outcome.status;
}

// A subcommand, ended with one line when a part of the host cannot be made (no pipe, no
// eventfd left).
int Guarded(const std::function<int()>& command) {
    try {
        return command();
    } catch (const std::exception& e) {
        Say(e.what());
        return 70;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kald;
    host::IgnoreFileSizeLimit();
    const auto parsed = host::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        Say(parsed.error);
        return 2;
    }
    const host::Options& options = *parsed.options;
    if (const auto status = AnsweredAtOnce(options)) return *status;
    UseUtf8Locale();
    if (options.listJournal) {
        const auto place = host::JournalPlaceOf(options);
        if (!place.error.empty()) {
            Say(place.error);
            return 2;
        }
        return journal::PrintJournal({place.where, place.spool, options.journalLast, options.journalJson}, std::cout,
                                     std::cerr);
    }
    if (options.newToken) return commands::NewToken(std::cout);
    if (options.command == host::Command::Check) return commands::Check(options);
    if (options.command == host::Command::Serve) return serve::ServeCommand(options);
    if (options.command == host::Command::Queue) return serve::QueueCommand(options);
    if (options.command == host::Command::Review) return serve::ReviewCommand(options);
    const auto found = station::LineOf(options);
    if (!found.line) {
        Say(found.error);
        return 2;
    }
    const station::Line& line = *found.line;

    const auto place = options.noJournal ? host::JournalPlace{} : host::JournalPlaceOf(options);
    if (!place.error.empty()) {
        Say(place.error);
        return 2;
    }
    HeldLines held;
    std::optional<journal::Journal> transfers;
    if (!options.noJournal)
        transfers.emplace(place.where, [&held](const std::string& text) { held(text); },
                          journal::JournalOptions{place.server, place.spool});
    TransferWatcher* const journal = transfers ? &*transfers : nullptr;
    switch (options.command) {
    case host::Command::Send: return Guarded([&] { return commands::Send(options, line, journal); });
    case host::Command::Receive: return Guarded([&] { return commands::Receive(options, line, journal); });
    default: return Menu(options, line, journal, held);
    }
}
