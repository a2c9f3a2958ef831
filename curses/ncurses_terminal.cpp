#include "curses/ncurses_terminal.h"

#include "host/menu_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "curses/crash_guard.h"
#include "curses/terminfo_text.h"
#include "pc98/keymap.h"

// Curses' function-like macros (clear(), erase(), move() ...) would break the standard
// library's members of the same names.
#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace kald::host {

namespace {

// Mouse reports in the SGR encoding: button-event tracking (a held button that moves is
// reported), and any-event tracking on top where the pointer follows the mouse. A terminal
// without any-event tracking ignores that part and still reports the buttons.
constexpr std::string_view kMouseMotion = "\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1003l\x1b[?1002l\x1b[?1006l";

std::string_view MouseSequence(MouseReporting mode) { return mode == MouseReporting::Off ? kMouseOff : kMouseMotion; }

// How long the end of the program waits for a terminal that takes no output, to hand it the
// sequences that give it back as it was.
constexpr auto kStopGrace = std::chrono::seconds(1);

constexpr int kWhitePair = 8;  // colour 7 on black

// The probe: at the start of the cursor's row one ambiguous character (U+2500), then the
// question where the cursor is. It stands in column 2 after a narrow character, in 3 after a
// wide one. Erased by blanks over both columns it may take.
constexpr std::string_view kProbe = "\r\xe2\x94\x80\x1b[6n";
constexpr std::string_view kProbeErase = "\r  \r";
constexpr int kWideColumn = 3;
constexpr auto kLateAnswer = std::chrono::seconds(5);

// Takes the first cursor position report (ESC [ row ; column R) out of the bytes: its column.
std::optional<int> TakeCursorReport(std::string& bytes) {
    for (std::size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
        std::size_t i = at + 2;
        auto number = [&]() -> std::optional<int> {
            const std::size_t from = i;
            int value = 0;
            while (i < bytes.size() && i - from < 5 && bytes[i] >= '0' && bytes[i] <= '9') value = value * 10 + (bytes[i++] - '0');
            return i > from ? std::optional<int>(value) : std::nullopt;
        };
        if (!number() || i >= bytes.size() || bytes[i++] != ';') continue;
        const std::optional<int> column = number();
        if (!column || i >= bytes.size() || bytes[i] != 'R') continue;
        bytes.erase(at, i + 1 - at);
        return column;
    }
    return std::nullopt;
}

}  // namespace

bool ValidCapability(const char* s) { return s != nullptr && s != reinterpret_cast<const char*>(-1); }

std::string WithoutPadding(const char* capability) {
    std::string out;
    for (const char* p = capability; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

NcursesTerminal::NcursesTerminal(Clock& clock, int inputFd, int outputFd, std::optional<AmbiguousWidth> ambiguous)
    : clock_(clock), inFd_(inputFd), outFd_(outputFd), asked_(ambiguous) {}

NcursesTerminal::~NcursesTerminal() {
    try {
        Stop();
    } catch (...) {
    }
}

void NcursesTerminal::Start() {
    if (started_) return;
    TakeSettings();
    OpenWriteEnd();
    GuardTerminalAgainstCrash(inFd_, savedIn_, writeFd_);
    OpenCursesStreams();
    const char* term = NewScreen();
    KeepMainScreen();
    SetModes();
    SetUpColours();
    typeAhead_.clear();
    answerDue_.reset();
    ambiguous_ = asked_ ? *asked_ : ProbeAmbiguousWidth();

    glyphs_ = GlyphTable(ambiguous_);  // widths are the locale's, which main has set by now
    decoder_ = KeyDecoder(KeyDecoder::FlavourOf(term));
    started_ = true;
    closed_ = false;
    dirty_ = true;
    noticeShown_ = false;
    drawnVram_ = nullptr;
    rows_ = cols_ = 0;
    pending_.clear();
    dropped_ = false;
    wanted_.reset();
    CheckSize();
    if (mouseReporting_ != MouseReporting::Off) Send(MouseSequence(mouseReporting_));
    WriteOut(std::nullopt);
}

void NcursesTerminal::TakeSettings() {
    if (!isatty(inFd_) || !isatty(outFd_))
        throw std::runtime_error("KALD needs a terminal: standard input and output must be a terminal");
    if (tcgetattr(inFd_, &savedIn_) != 0) throw std::runtime_error("cannot read the terminal's settings");
    struct stat inStat {}, outStat {};
    restoreOut_ = fstat(inFd_, &inStat) == 0 && fstat(outFd_, &outStat) == 0 && inStat.st_rdev != outStat.st_rdev;
    if (restoreOut_ && tcgetattr(outFd_, &savedOut_) != 0) restoreOut_ = false;
}

void NcursesTerminal::OpenWriteEnd() {
    // Output goes through an opening of the terminal of our own that never blocks; a
    // terminal without a name to open it by is written to as it is, waiting when it must.
    writeFd_ = outFd_;
    ownWriteFd_ = false;
    if (const char* name = ttyname(outFd_)) {
        int fd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            writeFd_ = fd;
            ownWriteFd_ = true;
            // Locked as a serial program locks its line, for as long as the program runs in
            // it: a pseudo-terminal's number is handed out again once its pair is closed, and
            // a line's name kept from an earlier one may name this terminal by now. A station
            // that opened it would read the operator's keys as the line's, and the program
            // would wait for them for ever.
            (void)::flock(fd, LOCK_EX | LOCK_NB);
        }
    }
}

void NcursesTerminal::OpenCursesStreams() {
    // Curses reads nothing (the input is ours) and writes into a pipe whose other end we
    // empty after every update; room for several whole screens, so that it never waits.
    int pipeFds[2] = {-1, -1};
    int inCopy = fcntl(inFd_, F_DUPFD_CLOEXEC, 3);
    if (pipe2(pipeFds, O_CLOEXEC) == 0) {
        fcntl(pipeFds[1], F_SETPIPE_SZ, 1 << 20);
        fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    }
    inFile_ = inCopy >= 0 ? fdopen(inCopy, "r") : nullptr;
    outFile_ = pipeFds[1] >= 0 ? fdopen(pipeFds[1], "w") : nullptr;
    pipeRead_ = pipeFds[0];
    if (!inFile_ || !outFile_) {
        if (inFile_) std::fclose(inFile_); else if (inCopy >= 0) close(inCopy);
        if (outFile_) std::fclose(outFile_); else if (pipeFds[1] >= 0) close(pipeFds[1]);
        inFile_ = outFile_ = nullptr;
        Release();
        throw std::runtime_error("cannot open the terminal");
    }
}

const char* NcursesTerminal::NewScreen() {
    // Curses cannot ask a pipe for the terminal's size: it is told, for the set-up it sends.
    winsize ws{};
    const bool sized = (ioctl(outFd_, TIOCGWINSZ, &ws) == 0 || ioctl(inFd_, TIOCGWINSZ, &ws) == 0) &&
                       ws.ws_row > 0 && ws.ws_col > 0;
    if (sized) {
        setenv("LINES", std::to_string(ws.ws_row).c_str(), 1);
        setenv("COLUMNS", std::to_string(ws.ws_col).c_str(), 1);
    }
    const char* term = std::getenv("TERM");
    if (term && *term) screen_ = newterm(term, outFile_, inFile_);
    if (!screen_) {
        term = "xterm";  // an unknown TERM: most terminals understand xterm's sequences
        screen_ = newterm(term, outFile_, inFile_);
    }
    if (sized) {
        unsetenv("LINES");
        unsetenv("COLUMNS");
    }
    if (!screen_ || !ValidCapability(tigetstr("cup"))) {
        Release();
        throw std::runtime_error("KALD cannot work this terminal: TERM names no terminal with cursor addressing");
    }
    set_term(screen_);
    return term;
}

void NcursesTerminal::KeepMainScreen() {
    // No alternate screen: the last screen (an error report, say) must stay when we are
    // gone. newterm has already sent the switch; switch back ourselves, and blank both
    // strings in place so that neither endwin nor a later refresh switches again.
    char* enter = tigetstr("smcup");
    char* leave = tigetstr("rmcup");
    curs_set(1);
    cursorState_ = 1;
    if (ValidCapability(leave)) Send(WithoutPadding(leave));
    if (ValidCapability(enter)) enter[0] = '\0';
    if (ValidCapability(leave)) leave[0] = '\0';
}

void NcursesTerminal::SetModes() {
    raw();
    noecho();
    nonl();
    keypad(stdscr, FALSE);
    intrflush(stdscr, FALSE);
    typeahead(-1);  // never leave an update half done because a key is waiting
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    // The window's scrolls go to the terminal as scrolls, not as every line drawn again.
    idlok(stdscr, TRUE);

    // Curses cannot set a pipe's modes: the terminal is put in raw mode here.
    termios in {};
    if (tcgetattr(inFd_, &in) == 0) {
        termios raw = in;
        raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        // Curses' output goes as it is: no line end is turned into CR LF on the way.
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(inFd_, TCSANOW, &raw);
    }
    if (restoreOut_) {
        termios out = savedOut_;
        out.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(outFd_, TCSANOW, &out);
    }
}

void NcursesTerminal::SetUpColours() {
    colours_ = false;
    if (has_colors() && start_color() == OK && COLORS >= 8 && COLOR_PAIRS > kWhitePair) {
        for (short c = 0; c < 8; ++c) init_pair(static_cast<short>(c + 1), c, COLOR_BLACK);
        colours_ = true;
        wbkgdset(stdscr, COLOR_PAIR(kWhitePair) | ' ');
    }
}

AmbiguousWidth NcursesTerminal::ProbeAmbiguousWidth() {
    // The answer would come on the input, which is another terminal here.
    if (restoreOut_) return AmbiguousWidth::Narrow;
    Send(kProbe);
    const Clock::TimePoint deadline = clock_.Now() + kProbeWait;
    WriteOut(deadline);
    std::optional<int> column;
    std::string input;
    while (!column && clock_.Now() < deadline) {
        Watch p{.fd = inFd_, .input = true};
        const int ready = clock_.Sleep(&p, 1, deadline);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[256];
        const ssize_t n = read(inFd_, buffer, sizeof buffer);
        if (n > 0) {
            input.append(buffer, static_cast<std::size_t>(n));
            column = TakeCursorReport(input);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // the terminal has gone: ReadEvents finds it so
    }
    // The first screen clears everything; until then the probe's cells are blank again.
    Send(kProbeErase);
    WriteOut(clock_.Now() + kProbeWait);
    // Keys typed meanwhile are the program's; an answer that comes late is nobody's.
    typeAhead_ = std::move(input);
    if (!column) answerDue_ = clock_.Now() + kLateAnswer;
    return column == kWideColumn ? AmbiguousWidth::Wide : AmbiguousWidth::Narrow;
}

void NcursesTerminal::Stop() {
    if (!started_) return;
    started_ = false;
    if (mouseReporting_ != MouseReporting::Off) Send(kMouseOff);

    // The shell goes on from the row below the program's cursor, as DOS's prompt did.
    std::string place;
    int promptRow = noticeShown_ ? 3 : drawnVram_ ? std::clamp(drawn_.cursorRow + 1, 1, pc98::kRows + 1) : 0;
    if (promptRow > 0) {
        const char* at = tiparm(tigetstr("cup"), std::min(promptRow, rows_) - 1, 0);
        if (at) place = WithoutPadding(at);
        if (promptRow > rows_) place += "\r\n";
    }
    wattrset(stdscr, A_NORMAL);
    ShowCursor(true);
    endwin();
    Send(place);
    // A terminal that takes no output gets a moment to take these; then the program ends
    // without them rather than hang.
    WriteOut(clock_.Now() + kStopGrace);
    Release();
    decoder_.Reset();
}

void NcursesTerminal::Release() {
    if (screen_) {
        if (!isendwin()) endwin();
        delscreen(screen_);
        screen_ = nullptr;
    }
    tcsetattr(inFd_, TCSADRAIN, &savedIn_);
    if (restoreOut_) tcsetattr(outFd_, TCSADRAIN, &savedOut_);
    ReleaseCrashGuard();
    if (inFile_) std::fclose(inFile_);
    if (outFile_) std::fclose(outFile_);
    inFile_ = outFile_ = nullptr;
    if (pipeRead_ >= 0) close(pipeRead_);
    pipeRead_ = -1;
    if (ownWriteFd_) close(writeFd_);
    writeFd_ = -1;
    ownWriteFd_ = false;
    pending_.clear();
}

int NcursesTerminal::InputFd() const { return started_ && !closed_ ? inFd_ : -1; }

std::optional<Clock::TimePoint> NcursesTerminal::InputHeldUntil() const { return decoder_.HeldUntil(); }

void NcursesTerminal::ReadEvents(std::vector<TerminalEvent>& out) {
    if (!started_) return;
    TerminalEvent closedEvent;
    closedEvent.kind = TerminalEvent::Kind::Closed;
    if (closed_) {
        out.push_back(closedEvent);
        return;
    }
    if (CheckSize()) {
        // Redrawn here, whether or not the screen has changed since.
        if (drawnVram_) Render(drawn_);
        TerminalEvent resized;
        resized.kind = TerminalEvent::Kind::Resize;
        out.push_back(resized);
    }
    const std::size_t first = out.size();
    if (!typeAhead_.empty()) {
        decoder_.Feed(typeAhead_, clock_.Now(), out);
        typeAhead_.clear();
    }
    if (answerDue_ && clock_.Now() >= *answerDue_) answerDue_.reset();
    char buffer[4096];
    // Bounded, so that a flood of input cannot keep the program from its own work.
    for (int round = 0; round < 16; ++round) {
        pollfd p{inFd_, POLLIN, 0};
        int ready = poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (p.revents & POLLNVAL) {
            closed_ = true;
            break;
        }
        ssize_t n = read(inFd_, buffer, sizeof buffer);
        if (n > 0) {
            std::string_view bytes(buffer, static_cast<std::size_t>(n));
            std::string rest;
            if (answerDue_) {
                rest.assign(bytes);
                if (TakeCursorReport(rest)) answerDue_.reset();
                bytes = rest;
            }
            decoder_.Feed(bytes, clock_.Now(), out);
            if (static_cast<std::size_t>(n) < sizeof buffer) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        closed_ = true;  // end of file, or EIO: the terminal has gone
        break;
    }
    decoder_.Expire(clock_.Now(), out);
    if (TooSmall()) DropUnseenInput(out, first);
    if (closed_) out.push_back(closedEvent);
}

void NcursesTerminal::DropUnseenInput(std::vector<TerminalEvent>& out, std::size_t from) {
    // Nothing may act on a screen the operator cannot see: a key would open the dialog, send
    // a file or end the program unseen. STOP needs no screen to be understood, and stays.
    auto isStop = [](const TerminalEvent& e) {
        const auto mapped = pc98::MapHostKey(e.key);
        return std::any_of(mapped.begin(), mapped.end(), [](const pc98::MappedKey& m) { return m.stop; });
    };
    bool refused = false;
    auto kept = std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), [&](const TerminalEvent& e) {
        if (e.kind == TerminalEvent::Kind::Mouse) return true;
        if (e.kind != TerminalEvent::Kind::Key || isStop(e)) return false;
        refused = true;
        return true;
    });
    out.erase(kept, out.end());
    if (refused) Bell();
}

bool NcursesTerminal::CheckSize() {
    const Clock::TimePoint now = clock_.Now();
    if (!sizeStale_ && now - sizeAskedAt_ < kSizeLook) return false;
    sizeStale_ = false;
    sizeAskedAt_ = now;
    int rows = LINES, cols = COLS;
    winsize ws{};
    if ((ioctl(outFd_, TIOCGWINSZ, &ws) == 0 || ioctl(inFd_, TIOCGWINSZ, &ws) == 0) && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    }
    if (rows != LINES || cols != COLS) resizeterm(rows, cols);
    if (rows == rows_ && cols == cols_) return false;
    rows_ = rows;
    cols_ = cols;
    dirty_ = true;
    return true;
}

void NcursesTerminal::ShowCursor(bool on) {
    int want = on ? 1 : 0;
    if (want == cursorState_) return;
    curs_set(want);
    cursorState_ = want;
}

void NcursesTerminal::Bell() {
    if (!started_) return;
    // A terminal that takes no output would only hear it late.
    if (!pending_.empty()) return;
    Send("\a");
    WriteOut(std::nullopt);
}

void NcursesTerminal::SetMouseReporting(MouseReporting mode) {
    if (mode == mouseReporting_) return;
    if (started_) Send(MouseSequence(mode));
    mouseReporting_ = mode;
    if (started_) WriteOut(std::nullopt);
}

void NcursesTerminal::Collect() {
    if (pipeRead_ < 0) return;
    char buffer[16384];
    for (;;) {
        ssize_t n = read(pipeRead_, buffer, sizeof buffer);
        if (n > 0) {
            if (pending_.size() + static_cast<std::size_t>(n) > kPendingLimit) {
                // The terminal has taken nothing for a long while: what it missed is given
                // up, and the screen is drawn whole once it takes output again.
                pending_.clear();
                dropped_ = true;
                continue;
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

void NcursesTerminal::Send(std::string_view bytes) {
    Collect();  // what curses wrote before comes first
    if (pending_.size() + bytes.size() > kPendingLimit) {
        pending_.clear();
        dropped_ = true;
    }
    pending_.append(bytes);
}

void NcursesTerminal::WriteOut(std::optional<Clock::TimePoint> until) {
    Collect();
    while (!pending_.empty() && writeFd_ >= 0) {
        ssize_t n = write(writeFd_, pending_.data(), pending_.size());
        if (n > 0) {
            pending_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!until || clock_.Now() >= *until) return;
            Watch p{.fd = writeFd_, .output = true};
            clock_.Sleep(&p, 1, until);
            continue;
        }
        // The terminal has gone: nothing more to tell it.
        pending_.clear();
        return;
    }
}

void NcursesTerminal::FlushOutput() {
    if (!started_) return;
    WriteOut(std::nullopt);
    if (!pending_.empty()) return;
    if (dropped_) {
        dropped_ = false;
        dirty_ = true;
        if (drawnVram_ && !wanted_) wanted_ = drawn_;
    }
    if (wanted_) {
        Draw(*wanted_);
        WriteOut(std::nullopt);
    }
}

}  // namespace kald::host

extern "C" kald::pc98::Terminal* kald_curses_terminal(kald::Clock& clock, int inputFd, int outputFd,
                                                      const std::optional<kald::host::AmbiguousWidth>& ambiguous) {
    return new kald::host::NcursesTerminal(clock, inputFd, outputFd, ambiguous);
}
