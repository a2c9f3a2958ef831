// KALD: the machine is set up from the command line, the program runs on it, and the
// terminal is given back as it was, however the program ends.

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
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

#include "app/commands/commands.h"
#include "app/program.h"
#include "base/charset.h"
#include "host/eventfd_wake_up.h"
#include "host/line_host.h"
#include "host/ncurses_terminal.h"
#include "host/options.h"
#include "host/posix_drive.h"
#include "host/posix_files.h"
#include "host/profiles.h"
#include "host/serial_ports.h"
#include "host/signals.h"
#include "journal/journal.h"
#include "journal/journal_list.h"
#include "pc98/pc98.h"
#include "platform/runner.h"
#include "platform/services.h"
#include "serve/supervisor.h"
#include "tools/ncsim/demo.h"

namespace {

using kald::commands::Say;

void UseUtf8Locale() {
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Whether the path names a terminal KALD has: that of its standard input, output or error,
// or /dev/tty, which is whatever terminal the process has. As COM1 it would punch the program
// onto the operator's screen and take the keys for the NC's bytes.
bool OwnTerminal(const std::string& path) {
    struct stat device {};
    if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat terminal {};
        if (fstat(fd, &terminal) == 0 && S_ISCHR(terminal.st_mode) && isatty(fd) && device.st_rdev == terminal.st_rdev)
            return true;
    }
    struct stat controlling {};
    return stat("/dev/tty", &controlling) == 0 && device.st_rdev == controlling.st_rdev;
}

// The journal's file: --journal PATH, or the default in the folder KALD starts in.
// Made absolute, so that no name is ever taken for an SQLite URI.
std::string JournalPath(const kald::host::Options& options) {
    const std::filesystem::path path = options.journal.empty() ? kald::journal::kDefaultFile : options.journal;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path.string() : absolute.string();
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
std::unique_ptr<kald::ncsim::DemoNc> StartDemo(kald::Clock& clock, std::string& com1) {
    try {
        kald::ncsim::DemoOptions options;
        options.clock = &clock;
        auto demo = kald::ncsim::StartDemoNc(options);
        com1 = demo->comPath;
        return demo;
    } catch (const std::exception& e) {
        Say(std::string("the demo NC did not start: ") + e.what());
        return nullptr;
    }
}

// The menu on the terminal, until the program ends; the terminal is given back however it
// ends, and what the system refused is told after it.
int RunMenu(kald::pc98::Pc98& machine, kald::host::NcursesTerminal& terminal, const std::string& com1,
            const std::optional<kald::LineProfile>& line, const std::string& machineName,
            kald::TransferWatcher* journal, HeldLines& held) {
    using namespace kald;
    try {
        terminal.Start();
    } catch (const std::exception& e) {
        Say(e.what());
        return 2;
    }
    int status;
    std::string reason;
    std::vector<std::string> notices;
    held.Hold(true);
    try {
        Services services(machine);
        services.com.SetDevicePath(com1);
        services.com.SetLineProfile(line);
        services.watch.SetMachine(machineName);
        if (journal) services.watch.Listen(*journal);
        app::Program program(services);
        status = Runner(machine, services).Run([&] { program.StartUp(); });
        reason = services.reasons.Last();
        notices = services.reasons.Notices();
    } catch (const std::exception& e) {
        terminal.Stop();
        held.Hold(false);
        Say(e.what());
        return 70;
    }
    terminal.Stop();
    held.Hold(false);
    // The report on the screen gives the error's number and text; what the system refused
    // (the device, the file, the option) is for the operator who has to put it right.
    const bool errorReport = status > 2 && status < 128;
    if (errorReport && !reason.empty()) Say(reason);
    if (!machine.GetDrives().StartWarning().empty()) Say(machine.GetDrives().StartWarning());
    for (const std::string& notice : notices) Say(notice);
    return status;
}

// The line of --machine's profile and --com1: a profile is refused before the screen is
// touched, with status 2.
std::optional<kald::commands::Line> LineOf(const kald::host::Options& options) {
    std::optional<kald::host::MachineProfile> profile;
    if (!options.machine.empty()) {
        auto loaded = kald::host::LoadMachineProfile(kald::host::kProfileFile, options.machine);
        if (!loaded.profile) {
            Say(loaded.error);
            return std::nullopt;
        }
        profile = std::move(loaded.profile);
    }
    const bool own = options.com1Given || !profile || profile->port.empty();
    return kald::commands::Line{own ? options.com1 : profile->port,
                                profile ? std::optional<kald::LineProfile>(profile->line) : std::nullopt};
}

// The menu's machine on the terminal KALD was started from, and the menu on it.
int Menu(const kald::host::Options& options, const kald::commands::Line& line, kald::TransferWatcher* journal,
         HeldLines& held) {
    using namespace kald;
    const auto fds = FindTerminal();
    if (!fds) {
        Say("needs a terminal, and has none");
        return 2;
    }

    SystemClock clock;
    host::SignalWatch signals;
    host::NcursesTerminal terminal(clock, fds->in, fds->out, options.ambiguousWidth);
    host::LineHost serial;
    host::EventFdWakeUp wake;
    host::PosixDrive drive;
    host::PosixFiles files;
    pc98::Pc98 machine(clock, {.terminal = &terminal,
                                     .signals = &signals,
                                     .serial = &serial,
                                     .wake = &wake,
                                     .drive = &drive,
                                     .files = &files,
                                     .terminalMouse = !options.noMouse,
                                     .interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)});
    if (!MapDrives(machine, options)) return 2;
    std::string com1 = line.port;
    std::unique_ptr<ncsim::DemoNc> demo;
    if (options.demo && !(demo = StartDemo(clock, com1))) return 2;
    return RunMenu(machine, terminal, com1, line.profile, options.machine, journal, held);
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
    const auto parsed = host::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        Say(parsed.error);
        return 2;
    }
    const host::Options& options = *parsed.options;
    if (const auto status = AnsweredAtOnce(options)) return *status;
    UseUtf8Locale();
    if (options.listJournal)
        return journal::PrintJournal({JournalPath(options), options.journalLast, options.journalJson}, std::cout,
                                     std::cerr);
    if (options.command == host::Command::Check) return commands::Check(options);
    if (options.command == host::Command::Serve) return serve::ServeCommand(options);
    if (options.command == host::Command::Queue) return serve::QueueCommand(options);
    const auto line = LineOf(options);
    if (!line) return 2;
    if (!options.demo && OwnTerminal(line->port)) {
        Say("--com1 " + line->port + " is the terminal KALD runs in; give the serial device of the NC's cable");
        return 2;
    }

    HeldLines held;
    std::optional<journal::Journal> transfers;
    if (!options.noJournal) transfers.emplace(JournalPath(options), [&held](const std::string& text) { held(text); });
    TransferWatcher* const journal = transfers ? &*transfers : nullptr;
    switch (options.command) {
    case host::Command::Send: return Guarded([&] { return commands::Send(options, *line, journal); });
    case host::Command::Receive: return Guarded([&] { return commands::Receive(options, *line, journal); });
    default: return Menu(options, *line, journal, held);
    }
}
