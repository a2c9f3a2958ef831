#pragma once
// The station of one line: everything a transfer needs from the host, made in one place for
// the menu, the subcommands and the server alike. The terminal (curses on given descriptors,
// or one that shows nothing), the signals, COM1's back-end as its name asks, the wake-up, the
// drive and the files, the clock, the PC-98 stand-in, the services and the program. Work runs
// on it through Runner, and what it ends with is handed back, never printed: the caller knows
// where its operator reads.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program/program.h"
#include "base/clock.h"
#include "base/line.h"
#include "host/ambiguous_width.h"
#include "host/options.h"
#include "pc98/pc98.h"
#include "services/services.h"

namespace kald::host {
}

namespace kald::station {

// The line: the port's name, the machine's profile (none: the program's own option text)
// and the machine's name, which the journal keeps.
struct Line {
    std::string port;
    std::optional<LineProfile> profile;
    std::string machine;
};

struct LineResult {
    std::optional<Line> line;
    std::string error;  // one line for the operator when line is empty: a bad command line
};

// The line of the command line: --com1, else the port of --machine's profile in kald.toml of
// the current directory, else the default device; the speed of --speed in place of the
// profile's. Each name is checked as the port registry checks it (the demo's own line aside).
LineResult LineOf(const host::Options& options);

// The menu's terminal, on the descriptors KALD works the operator's terminal through.
struct Screen {
    int in = 0;
    int out = 1;
    std::optional<host::AmbiguousWidth> ambiguousWidth;  // nullopt: the terminal is asked
    bool mouse = true;                             // the terminal's mouse is used
    bool interactive = false;                      // standard input and output are that terminal
};

struct Setup {
    Line line;
    std::optional<Screen> screen;  // none: a terminal that shows nothing, and no mouse
    // With no screen: the caller's own terminal in place of the one that shows nothing (a
    // server's station hears its server through it). It must outlive the station.
    pc98::Terminal* terminal = nullptr;
    TransferWatcher* journal = nullptr;
};

// How a run ended: its exit status, and what to tell the operator after it (why the host
// refused what ended it in an error, then what a run had to leave out), each one line.
struct Outcome {
    int status = 0;
    std::vector<std::string> tell;
};

class Station {
public:
    // Throws std::system_error (or another std::exception) when a part of the host cannot be
    // made: no pipe, no eventfd left.
    explicit Station(const Setup& setup);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    Clock& GetClock();
    pc98::Pc98& Pc98();
    Services& GetServices();
    app::Program& Program();
    TransferWatch& Watch() { return GetServices().watch; }
    Com& Port() { return GetServices().com; }
    // The menu's curses terminal, to start and stop around a run; null when headless.
    pc98::Terminal* Screen();

    // Runs the work as the program, to its end, and gives its status (0, the error number, 1
    // after a break, 128 + N after signal N) with what to tell. A station runs one work at a
    // time, as often as asked.
    Outcome Run(const std::function<void(app::Program&)>& work);
    // The same for a transfer: the line at the profile's speed when it has one, else at the
    // transfer speed of XFRCNF.CNF, as the menu's would be.
    Outcome Transfer(const std::function<void(app::Program&)>& work);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    Line line_;
    TransferWatcher* journal_;
};

}  // namespace kald::station
