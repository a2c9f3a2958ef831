// kald-ncsim: a simulated NC machine on a serial line, for trying KALD without a machine tool,
// for its tests, and for checking a cable between two serial adapters.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/command_line.h"
#include "tools/ncsim/device.h"
#include "tools/ncsim/listener.h"
#include "tools/ncsim/punch.h"
#include "tools/ncsim/pty.h"
#include "tools/ncsim/simulator.h"
#include "tools/ncsim/speed.h"

namespace {

using namespace kald::ncsim;

constexpr const char* kAbout = R"(A simulated NC machine tool on a serial line, to try KALD without a machine.

It speaks the machine's side of the line: 8 data bits without UART parity, each character in ISO code with even parity in bit 7 (or, with --data-bits 7, the same character with the UART's parity bit). A pseudo-terminal carries bytes: there the character format is the machine's reading of them, and only a real device puts it on a wire.

Receiving from the PC, it waits for DC2, skips the NUL leader and records until DC4. It checks the parity of every byte, strips bit 7 and stores the program, one file per transfer, as RECV0001.NC, RECV0002.NC, ... in the store folder, each block ending in CR LF. It reports how many bytes had wrong parity, and on which blocks.

Punching to the PC, it sends a leader of 50 NULs, the program file from its first "%" to the next "%" in ISO code with even parity (LF ends a block, CR is left out), and a trailer of 50 NULs.)";

// The promises in this text are kept by code further down: status 0 is the starting value of
// status in Run, 1 comes from finish(1) and from a line that cannot be opened, 2 from the catch in
// main. Changing any of those means changing this text too.
constexpr const char* kFooter = R"(Keys, when the standard input is a terminal:
  p                 punch FILE (again)
  q                 quit (CTRL+C and SIGTERM end it too)

Output: the first line is "kald-ncsim: line PATH at N bit/s" (PATH is tcp://HOST:PORT with --tcp-listen), then a line for each event: the PC opening and closing the line, a punch started, finished or broken off, a program received and the file it was stored in (or lost to an overrun), a PC port set to another speed than the machine's line.

With --xon-xoff the line for the program stored also says how many DC3s the machine sent and the most characters that came after one (and the median); on a pseudo-terminal, not those the line carried before the PC's kernel had stopped its output.

Exit status: 0 when ended by --once, q or a signal; 1 when the line or the store failed, or (with --once) a program was lost to an overrun; 2 for bad options.

Example:
  kald-ncsim --punch O1001.NC --store received
  kald --com1 /dev/pts/7        (the PATH from kald-ncsim's first line)
  kald-ncsim --tcp-listen 4001 --punch O1001.NC
  kald --com1 tcp://127.0.0.1:4001)";

// What Parse makes of the command line and Run works from. A default here is what holds when the
// option is not typed. An optional field keeps "not given" apart from a real value, so
// --punch-delay 0 is a delay of 0 ms while an empty punchDelayMs means no punch by itself.
struct Options {
    std::optional<std::string> device;
    std::optional<std::pair<std::string, int>> tcpListen;  // host, port
    // Read by one check in Parse, that no more than one kind of line was asked for. Run opens a
    // pseudo-terminal whenever neither tcpListen nor device is set, whatever this says.
    bool ptyGiven = false;
    int speed = 9600;
    bool pacing = true;
    std::filesystem::path store = ".";
    std::optional<std::string> punchFile;
    // --request: what the operator asks the PC for, punched as one request program.
    std::vector<std::string> requests;
    std::string requestNumber = "O9999";
    std::optional<int> punchDelayMs;
    int badParityEvery = 0;
    bool once = false;
    int dataBits = 8;
    char parity = 'N';
    int stopBits = 1;
    std::optional<kald::ncsim::BufferSettings> buffer;  // --xon-xoff
    std::string help;  // the text of --help, when it was asked for
    bool version = false;
};

// Thrown by Parse and its helpers, and by Run before it opens the line; main turns it into one
// line on stderr and status 2.
struct UsageError {
    std::string message;
};

// Takes the whole text or refuses it. "9600x" stops from_chars before the end, an empty text or a
// leading blank gives an error code, a number too large for int gives out of range, and "-5" is
// read but then fails the test for below 0. 0 passes, so a caller that cannot use 0 tests for it
// itself.
int ParseNumber(const std::string& option, const std::string& text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0)
        throw UsageError{option + " '" + text + "': not a number of 0 or more"};
    return value;
}

std::string SpeedList() {
    std::string all;
    for (const int s : LineSpeeds()) all += (all.empty() ? "" : " ") + std::to_string(s);
    return all;
}

// Declares the options, lets CLI11 sort the arguments, then checks the values in its own words and
// fills Options. The first thing wrong is thrown as a UsageError. Checks that concern two options
// stand after both have been read.
Options Parse(int argc, char** argv) {
    Options o;
    CLI::App app(kAbout, "kald-ncsim");
    auto formatter = std::make_shared<kald::HelpFormatter>(20);
    formatter->Usage(&app, "Usage: kald-ncsim [OPTION]...");
    app.formatter(formatter);
    app.footer(kFooter);
    // Arguments that belong to no option are collected instead of raising an error inside CLI11,
    // and are refused further down from app.remaining() with the program's own wording.
    app.allow_extras();

    // Values are taken as plain text, numbers included, so that ParseNumber and the checks below
    // decide what is valid and how a refusal reads. The names used for messages there come from
    // these same options.
    std::string device, tcpListen, speed, store, punch, punchDelay, badParity;
    const auto text = [&](const char* name, std::string& into, const char* valueName, const char* group,
                          const std::string& what) {
        return app.add_option(name, into, what)->option_text(valueName)->group(group);
    };
    // disable_flag_override makes "--once=false" an error: a flag is either typed or not.
    const auto flag = [&](const char* name, bool& into, const char* group, const std::string& what) {
        return app.add_flag(name, into, what)->group(group)->disable_flag_override();
    };
    flag("--pty", o.ptyGiven, "Line",
         "create a pseudo-terminal for the line (the default); give its path to KALD as --com1");
    auto* deviceOption = text("--device", device, "PATH", "Line",
                              "use the real serial device PATH instead, for example to check a cable between two "
                              "adapters of one PC");
    auto* listenOption = text("--tcp-listen", tcpListen, "[HOST:]PORT", "Line",
                              "be the line of a raw TCP port instead, as a serial device server's, for one PC at "
                              "a time; HOST is 127.0.0.1 unless given, PORT 0 takes a free one. Give KALD "
                              "tcp://HOST:PORT as --com1");
    auto* speedOption =
        text("--speed", speed, "N", "Line", "line speed in bit/s, default 9600; one of " + SpeedList());
    bool noPacing = false;
    flag("--no-pacing", noPacing, "Line",
         "send as fast as the line takes the bytes; without it nothing goes out faster than N bit/s carries bytes "
         "of 10 bits");
    std::string dataBits, parity, stopBits, bufferSize, consume, pauseAfter, pauseMs;
    auto* dataBitsOption = text("--data-bits", dataBits, "N", "Line",
                                "7 or 8 (the default); with 7 the UART adds and checks the parity bit, and the "
                                "characters come without it");
    auto* parityOption =
        text("--parity", parity, "P", "Line", "the UART's parity: none (the default), even or odd");
    auto* stopBitsOption = text("--stop-bits", stopBits, "N", "Line", "1 (the default) or 2");
    bool xonXoff = false;
    flag("--xon-xoff", xonXoff, "Control",
         "take programs into a buffer as a control does, sending DC3 when it is nearly full and DC1 when it is "
         "half empty; more than 10 characters after a DC3 is an overrun, and the program is not stored");
    auto* bufferOption =
        text("--buffer", bufferSize, "N", "Control", "the buffer's size in characters, 64 or more (default 256)");
    auto* consumeOption = text("--consume", consume, "CHARS_PER_S", "Control",
                               "the rate the control works the buffer (default: as fast as the line brings it)");
    auto* pauseAfterOption = text("--pause-after", pauseAfter, "N", "Control",
                                  "after N characters of a program the control takes none for --pause-ms, as a "
                                  "drip feed waits on the machine");
    auto* pauseMsOption = text("--pause-ms", pauseMs, "MS", "Control", "how long that pause lasts");
    auto* storeOption =
        text("--store", store, "DIR", "Programs", "folder for the programs received (default: the current one)");
    auto* punchOption = text("--punch", punch, "FILE", "Programs", "the program to punch out to the PC, plain text");
    auto* delayOption = text("--punch-delay", punchDelay, "MS", "Programs",
                             "punch FILE once by itself, MS milliseconds after the start or, on a pseudo-terminal, "
                             "after the PC opens the line; a program coming from the PC in that time cancels it");
    std::vector<std::string> requests;
    auto* requestOption =
        app.add_option("--request", requests,
                       "in place of FILE, punch a request for the program numbered PRG (1234, O1234; 1234,N1020 "
                       "restarted from its block N1020) or for DIRLIST, "
                       "the PC's list of its programs; several go in one request. With --once it ends when an answer "
                       "to each has been stored")
            ->option_text("PRG")
            ->group("Programs");
    // --request may be typed more than once; each value is kept, in the order given, and that is
    // the order of the comments in the request program.
    requestOption->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::string requestNumber;
    auto* requestNumberOption = text("--request-number", requestNumber, "ONNNN", "Programs",
                                     "the number of the request program, as the PC is set to hear it (default O9999)");
    auto* badParityOption = text("--bad-parity", badParity, "N", "Programs",
                                 "flip the parity bit of every N-th character punched between the two \"%\", as a "
                                 "damaged line would; the punch's report counts them");
    flag("--once", o.once, "Programs",
         "end after one transfer: a program stored, or FILE punched (on a pseudo-terminal: and the PC has closed "
         "the line)");
    app.set_help_flag("-h,--help", "show this help and exit")->group("Other");
    flag("--version", o.version, "Other", "show the version and exit");

    try {
        kald::ParseInOrder(app, std::vector<std::string>(argv + 1, argv + argc));
    } catch (const CLI::CallForHelp&) {
        // Help ends the parsing here, so none of the checks below run. --version is an ordinary
        // flag and does go through them: with a bad --speed beside it the refusal wins.
        o.help = app.help();
        return o;
    } catch (const CLI::ParseError& e) {
        throw UsageError{kald::RefusalMessage(e)};
    }
    if (const auto extra = app.remaining(); !extra.empty()) throw UsageError{kald::UnexpectedMessage(extra.front())};
    // A value typed as "--name=" is as missing as one not typed at all.
    const std::pair<const CLI::Option*, const std::string*> values[] = {
        {deviceOption, &device}, {listenOption, &tcpListen}, {speedOption, &speed}, {storeOption, &store},
        {punchOption, &punch}, {delayOption, &punchDelay}, {badParityOption, &badParity}, {dataBitsOption, &dataBits},
        {parityOption, &parity}, {stopBitsOption, &stopBits}, {bufferOption, &bufferSize},
        {consumeOption, &consume}, {pauseAfterOption, &pauseAfter}, {pauseMsOption, &pauseMs},
        {requestNumberOption, &requestNumber}};
    // --request is not in this table because its values are a list; an empty one is refused in the
    // loop over requests below.
    for (const auto& [option, value] : values)
        if (option->count() > 0 && value->empty()) throw UsageError{option->get_name() + " needs a value"};
    o.pacing = !noPacing;
    if (deviceOption->count()) o.device = device;
    if (speedOption->count()) {
        o.speed = ParseNumber("--speed", speed);
        if (!SpeedCode(o.speed)) throw UsageError{"--speed " + speed + ": not a line speed"};
    }
    if (storeOption->count()) o.store = store;
    if (punchOption->count()) o.punchFile = punch;
    if (delayOption->count()) o.punchDelayMs = ParseNumber("--punch-delay", punchDelay);
    if (badParityOption->count()) {
        o.badParityEvery = ParseNumber("--bad-parity", badParity);
        // 0 is the value the field has when the option is not given, so a typed 0 is refused
        // rather than taken silently as no bad parity.
        if (o.badParityEvery == 0) throw UsageError{"--bad-parity 0: give every how many characters, 1 or more"};
    }
    if (listenOption->count()) {
        // The last colon parts host from port, so an IPv6 host may hold colons of its own.
        // "[::1]:4001" splits at index 5 into "[::1]" and "4001", and the brackets are then taken
        // off, leaving "::1". "4001" has no colon and gets 127.0.0.1. ":4001" gives an empty host
        // and "localhost:" an empty port; both are refused.
        const auto colon = tcpListen.rfind(':');
        std::string host = colon == std::string::npos ? "127.0.0.1" : tcpListen.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        const std::string port = colon == std::string::npos ? tcpListen : tcpListen.substr(colon + 1);
        const int number = ParseNumber("--tcp-listen", port);
        if (host.empty() || number > 65535) throw UsageError{"--tcp-listen '" + tcpListen + "': not [HOST:]PORT"};
        o.tcpListen = std::pair{host, number};
    }
    // Each choice counts as 0 or 1. A sum of 0 is fine and means the pseudo-terminal; --pty with
    // --device makes 2 and is refused.
    if (int(o.ptyGiven) + int(o.device.has_value()) + int(o.tcpListen.has_value()) > 1)
        throw UsageError{"--pty, --device and --tcp-listen exclude each other"};
    if (dataBitsOption->count()) {
        o.dataBits = ParseNumber("--data-bits", dataBits);
        if (o.dataBits != 7 && o.dataBits != 8) throw UsageError{"--data-bits " + dataBits + ": not 7 or 8"};
    }
    // The words are matched exactly, in lower case. The letter goes both to the real device and to
    // the simulator's options, so the two agree on the character format.
    if (parityOption->count()) {
        if (parity == "none") o.parity = 'N';
        else if (parity == "even") o.parity = 'E';
        else if (parity == "odd") o.parity = 'O';
        else throw UsageError{"--parity " + parity + ": not none, even or odd"};
    }
    if (stopBitsOption->count()) {
        o.stopBits = ParseNumber("--stop-bits", stopBits);
        if (o.stopBits != 1 && o.stopBits != 2) throw UsageError{"--stop-bits " + stopBits + ": not 1 or 2"};
    }
    // Without --xon-xoff there is no buffer for these to describe, so they are refused rather than
    // ignored.
    for (const CLI::Option* control : {bufferOption, consumeOption, pauseAfterOption, pauseMsOption})
        if (control->count() && !xonXoff) throw UsageError{control->get_name() + " needs --xon-xoff"};
    if (xonXoff) {
        // Starts from the defaults of BufferSettings, and only what was typed replaces them.
        // Options::buffer stays empty without --xon-xoff; with it the field is set even if no
        // other control option was given.
        kald::ncsim::BufferSettings b;
        if (bufferOption->count()) {
            b.size = static_cast<std::size_t>(ParseNumber("--buffer", bufferSize));
            if (b.size < 64) throw UsageError{"--buffer " + bufferSize + ": fewer than 64 characters"};
        }
        if (consumeOption->count()) b.consumePerSecond = ParseNumber("--consume", consume);
        if (pauseAfterOption->count() != pauseMsOption->count())
            throw UsageError{"--pause-after and --pause-ms go together"};
        if (pauseAfterOption->count()) {
            b.pauseAfter = static_cast<std::size_t>(ParseNumber("--pause-after", pauseAfter));
            b.pauseFor = std::chrono::milliseconds(ParseNumber("--pause-ms", pauseMs));
        }
        o.buffer = b;
    }
    for (const std::string& r : requests) {
        // The text is placed inside a (PRG=...) comment, so a parenthesis would end or nest that
        // comment. Blanks, control characters, DEL and bytes beyond ASCII are refused as well:
        // where char is signed such bytes are negative and fail c > ' ', where it is unsigned they
        // fail c < 0x7F. "1234,N1020" passes.
        const bool fine = !r.empty() && r.find_first_of("()") == std::string::npos &&
                          std::all_of(r.begin(), r.end(), [](char c) { return c > ' ' && c < 0x7F; });
        if (!fine) throw UsageError{"--request '" + r + "': not a program number or DIRLIST"};
    }
    o.requests = requests;
    if (requestNumberOption->count()) {
        // At least one digit must follow a capital O: "O9001" passes, "O" fails on its size, and
        // "O90A1" fails because the search from index 1 finds the A.
        const bool fine = requestNumber.size() >= 2 && requestNumber.front() == 'O' &&
                          requestNumber.find_first_not_of("0123456789", 1) == std::string::npos;
        if (!fine) throw UsageError{"--request-number '" + requestNumber + "': not O and digits"};
        if (requests.empty()) throw UsageError{"--request-number needs --request PRG"};
        o.requestNumber = requestNumber;
    }
    if (!requests.empty() && o.punchFile) throw UsageError{"--punch and --request exclude each other"};
    // A delay needs something to punch when it has run out, either the file or the request.
    if (o.punchDelayMs && !o.punchFile && requests.empty())
        throw UsageError{"--punch-delay needs --punch FILE or --request PRG"};
    return o;
}

// Gives back the file's text as it stands. PunchStream is called only to see whether it throws;
// its result is dropped. A program that cannot be punched is therefore refused with status 2 at
// the start, before a line is opened, and not at the first punch.
std::string ReadProgram(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError{"--punch '" + path + "': " + std::strerror(errno)};
    std::ostringstream text;
    text << in.rdbuf();
    try {
        PunchStream(text.str());
    } catch (const PunchError& e) {
        throw UsageError{"--punch '" + path + "': " + e.what()};
    }
    return text.str();
}

// Called from the main loop and from the machine's thread. The line is built first and written
// with one fwrite, which locks stdout, so two lines do not mix. The flush is needed when stdout is
// a pipe or a file: a script waiting for the first line's path would otherwise wait on a full
// buffer.
void Say(const std::string& line) {
    const std::string out = "kald-ncsim: " + line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// The operator's terminal without line editing or echo, so that one key acts at once;
// CTRL+C still interrupts.
class KeyMode {
public:
    // When stdin is no terminal, or its settings cannot be read or set, active_ stays false: keys
    // are then not polled and nothing is restored. Only ICANON and ECHO are cleared, and ISIG is
    // left alone, which is what keeps CTRL+C working. VMIN 1 with VTIME 0 makes a read return on
    // the first byte.
    KeyMode() {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios keys = saved_;
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
    }
    ~KeyMode() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    // A copy would restore the terminal a second time from its own destructor, perhaps while the
    // first still needs the key settings.
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;
    bool active() const { return active_; }

private:
    termios saved_{};
    bool active_ = false;
};

// The request program: its number, then a (PRG=...) comment for each program asked for.
std::string RequestProgram(const Options& o) {
    // With the number O9999 and the requests 1234 and DIRLIST the text is "%", then
    // "O9999(PRG=1234)(PRG=DIRLIST)", then "M30", then "%", each on its own line.
    std::string text = "%\n" + o.requestNumber;
    for (const std::string& r : o.requests) text += "(PRG=" + r + ")";
    return text + "\nM30\n%\n";
}

// Checks the program and the store, opens the line, then waits in one poll loop while the machine
// works on its own thread. That thread reports through onEvent and reaches the loop only by two
// eventfds, doneFd and closedFd. Returns the exit status, or throws UsageError before the line is
// opened.
int Run(const Options& o) {
    // Parse lets only one of the two sources through. When neither is given this stays empty, and
    // that is the test for whether the p key has anything to punch.
    std::string program;
    if (o.punchFile) program = ReadProgram(*o.punchFile);
    if (!o.requests.empty()) program = RequestProgram(o);
    std::error_code ec;
    // The form with an error code answers false for a path that does not exist or cannot be read;
    // the other form could throw a filesystem_error, which main does not catch.
    if (!std::filesystem::is_directory(o.store, ec))
        throw UsageError{"--store '" + o.store.string() + "': not a folder"};

    // The signals are taken as events of the main loop; the machine's thread never sees them.
    sigset_t signals;
    // The mask must be set before the first NcSimulator is made, since a new thread inherits it.
    // With a thread left unblocked, a SIGTERM could end the process there by its default action,
    // without the terminal being restored. Blocking is also what lets signalfd deliver these
    // signals.
    sigemptyset(&signals);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC));
    // The loop polls without a timeout, so setting a variable from the machine's thread would not
    // wake it; a write to this descriptor does.
    const UniqueFd doneFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));

    std::optional<Pty> pty;
    std::unique_ptr<SerialLine> device;
    std::optional<TcpListener> listener;
    std::string path;
    // Borrowed from pty or device, which own the descriptor and must outlive the simulator. It
    // stays -1 on a TCP line, where each connection brings its own.
    int lineFd = -1;
    try {
        if (o.tcpListen) {
            listener.emplace(o.tcpListen->first, o.tcpListen->second);
            path = listener->Url();
        } else if (o.device) {
            device = std::make_unique<SerialLine>(*o.device, o.speed, o.dataBits, o.parity, o.stopBits);
            lineFd = device->fd();
            path = *o.device;
        } else {
            pty = OpenPty(o.speed);
            lineFd = pty->master.get();
            path = pty->slavePath;
        }
    } catch (const std::system_error& e) {
        // A line that cannot be opened is a failure of the line, so it gives status 1 and not the
        // 2 of a bad option.
        std::fprintf(stderr, "kald-ncsim: cannot open the line: %s\n", e.what());
        return 1;
    }
    // The help text promises this as the first line of output, so nothing before it may call Say.
    Say("line " + path + " at " + std::to_string(o.speed) + " bit/s");

    std::atomic<int> status{0};
    // The code is stored before the descriptor is written, so the loop finds it in place once
    // woken. If two events both call this before the loop has ended, the later code stands.
    const auto finish = [&](int code) {
        status = code;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(doneFd.get(), &one, sizeof one);
    };
    bool punched = false;  // on the machine's thread only
    // A TCP line ends with its connection; the main loop then waits for the next PC.
    const UniqueFd closedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));

    kald::SystemClock clock;
    SimulatorOptions sim;
    sim.clock = &clock;
    sim.line = listener ? LineKind::Socket : o.device ? LineKind::Device : LineKind::PtyMaster;
    sim.speed = o.speed;
    sim.pacing = o.pacing;
    sim.dataBits = o.dataBits;
    sim.parity = o.parity;
    sim.buffer = o.buffer;
    sim.storeFolder = o.store;
    sim.punchProgram = program;
    if (o.punchFile) sim.punchName = *o.punchFile;
    if (!o.requests.empty()) sim.punchName = "the request";
    std::size_t answers = 0;  // programs stored since the request went out, on the machine's thread
    sim.badParityEvery = static_cast<std::size_t>(o.badParityEvery);
    // 0 ms counts as given and punches by itself too. Without the option autoPunch keeps its
    // default from SimulatorOptions.
    if (o.punchDelayMs) {
        sim.autoPunch = AutoPunch::Once;
        sim.punchDelay = std::chrono::milliseconds(*o.punchDelayMs);
    }
    // Runs on the machine's thread and holds references to locals of Run: status, the eventfds,
    // punched and answers. The simulator must therefore be gone before any of them is. The message
    // is told before finish, so its line is out before the program can end.
    sim.onEvent = [&](const SimEvent& e) {
        Say(e.message);
        switch (e.kind) {
        case SimEventKind::LineFailed:
            finish(1);
            break;
        case SimEventKind::StoreFailed:
            if (o.once) finish(1);
            break;
        // With --request 1234 --request DIRLIST two programs must come: the first makes answers 1,
        // the second 2, and then it ends. One stored before the request went out is not counted,
        // because punched is still false and the increment is never reached. Without requests the
        // first program stored ends it.
        case SimEventKind::ProgramStored:
            // A request is over when each program it asked for has come back.
            if (o.once && (o.requests.empty() || (punched && ++answers == o.requests.size()))) finish(0);
            break;
        case SimEventKind::ProgramLost:
            if (o.once) finish(1);
            break;
        // The count starts again with each punch, so after p is pressed a second time a full set
        // of answers is awaited. Only a real device ends here under --once; the other lines end
        // when the PC closes, and a request ends with its answers.
        case SimEventKind::PunchFinished:
            punched = true;
            answers = 0;
            if (o.once && o.device && o.requests.empty()) finish(0);
            break;
        case SimEventKind::LineClosed:
            // What was punched is in the pty until the PC has read it; closing the master
            // earlier would take it away.
            if (o.once && punched && o.requests.empty()) finish(0);
            // The simulator is not destroyed here, since this code is being called by it on its
            // own thread. The main loop is woken to do it.
            if (listener) {
                const std::uint64_t one = 1;
                [[maybe_unused]] const auto n = ::write(closedFd.get(), &one, sizeof one);
            }
            break;
        default:
            break;
        }
    };
    // On a TCP line a machine runs for each connection, one at a time.
    UniqueFd connection;
    // On a TCP line an empty pointer means that no PC is connected, and the loop uses it for that
    // test. It is declared after connection, so it is destroyed first and never outlives its
    // descriptor.
    std::unique_ptr<NcSimulator> simulator;
    if (!listener) simulator = std::make_unique<NcSimulator>(lineFd, sim);
    // Remembers a p pressed while no PC is connected. It is a flag and not a count: three presses
    // give one punch.
    bool punchWaits = false;

    const KeyMode keys;
    if (keys.active())
        Say(!program.empty() ? "keys: p punches " + sim.punchName + ", q quits" : "keys: q quits");
    for (;;) {
        // poll skips an entry whose descriptor is -1 and leaves its revents at 0, so the five
        // places keep their meaning whatever kind of line is used. The array is made anew each
        // round, so after an EINTR every revents is still 0 and the round does nothing.
        pollfd fds[5] = {{doneFd.get(), POLLIN, 0},
                         {signalFd.get(), POLLIN, 0},
                         {closedFd.get(), POLLIN, 0},
                         {listener ? listener->fd() : -1, POLLIN, 0},
                         {keys.active() ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(fds, 5, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents || fds[1].revents) break;
        // Handled before a new connection is looked at. If the old PC closes and the next one
        // arrives in the same round, the old machine is taken down first and the newcomer gets the
        // line instead of being turned away.
        if (fds[2].revents) {
            std::uint64_t count;
            // Reading sets the eventfd's counter back to 0; left unread, poll would return at once
            // in every round.
            [[maybe_unused]] const auto n = ::read(closedFd.get(), &count, sizeof count);
            // The simulator goes before the connection, because it works on that descriptor and
            // the number could be given out again once closed.
            simulator.reset();
            connection.reset();
            // A punch made by itself once is not made again for the next PC.
            if (punched) sim.autoPunch = AutoPunch::Off;
        }
        if (fds[3].revents) {
            // Owned by this block: unless it is moved into connection below, the descriptor closes
            // at the end of the block, and that is how a second PC is turned away.
            UniqueFd pc = listener->Accept();
            // One line, one PC: another is turned away while it is in use.
            if (pc && simulator) Say("a second PC was turned away: the line is in use");
            if (pc && !simulator) {
                connection = std::move(pc);
                simulator = std::make_unique<NcSimulator>(connection.get(), sim);
                // exchange clears the flag as it reads it, so a waiting punch goes to this PC and
                // not to the next one as well.
                if (std::exchange(punchWaits, false)) simulator->Punch();
            }
        }
        // A hang-up is let through to the read, which then gets no byte and ends the loop.
        // Skipping it would leave poll returning at once for ever.
        if (!(fds[4].revents & (POLLIN | POLLHUP))) continue;
        char key = 0;
        // End of input, a read error and q all end the loop with status as it stands, which is 0
        // unless an event has set another.
        if (::read(STDIN_FILENO, &key, 1) != 1 || key == 'q' || key == 'Q') break;
        if (key == 'p' || key == 'P') {
            if (program.empty()) {
                Say("nothing to punch: give a program with --punch FILE or a request with --request PRG");
            } else if (simulator) {
                simulator->Punch();
            } else {
                punchWaits = true;
                Say("the punch waits for the PC to open the line");
            }
        }
    }
    // Taken down before status is read and while everything onEvent refers to still exists.
    simulator.reset();
    return status;
}

}  // namespace

// Help and version go to stdout with status 0 and open no line. A UsageError is caught here
// whether it came from Parse or from the checks at the start of Run.
int main(int argc, char** argv) {
    try {
        const Options o = Parse(argc, argv);
        if (!o.help.empty()) {
            std::fputs(o.help.c_str(), stdout);
            return 0;
        }
        if (o.version) {
#ifdef KALD_VERSION
            std::puts("kald-ncsim " KALD_VERSION);
#else
            std::puts("kald-ncsim");
#endif
            return 0;
        }
        return Run(o);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kald-ncsim: %s (see kald-ncsim --help)\n", e.message.c_str());
        return 2;
    }
}
