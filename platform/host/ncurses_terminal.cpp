#include "platform/host/ncurses_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>

#include "platform/host/crash_guard.h"

// Curses' function-like macros (clear(), erase(), move() ...) would break the standard
// library's members of the same names.
#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace kald::host {

namespace {

// Button-event tracking (a held button that moves is reported) in the SGR encoding.
constexpr std::string_view kMouseOn = "\x1b[?1002h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1002l\x1b[?1006l";

constexpr int kWhitePair = 8;  // colour 7 on black

bool ValidCapability(const char* s) { return s != nullptr && s != reinterpret_cast<const char*>(-1); }

// A capability string as sent without tputs: its padding ($<5>) dropped.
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

void Put(int y, int x, char32_t c, attr_t attributes, short pair) {
    wchar_t text[2] = {static_cast<wchar_t>(c), L'\0'};
    cchar_t cell;
    setcchar(&cell, text, attributes, pair, nullptr);
    // The last cell of the screen reports ERR (the cursor cannot advance) but is written.
    mvwadd_wch(stdscr, y, x, &cell);
}

// Writes as much of the text as fits in `width` columns at (y, 0).
void PutLine(int y, const std::wstring& text, int width) {
    int used = 0;
    for (wchar_t c : text) {
        int w = ::wcwidth(c);
        if (w < 1 || used + w > width) break;
        Put(y, used, static_cast<char32_t>(c), A_NORMAL, 0);
        used += w;
    }
}

bool SameImage(const ScreenImage& a, const ScreenImage& b) {
    return a.cursorRow == b.cursorRow && a.cursorCol == b.cursorCol && a.cursorVisible == b.cursorVisible &&
           a.mouseVisible == b.mouseVisible && (!a.mouseVisible || (a.mouseRow == b.mouseRow && a.mouseCol == b.mouseCol));
}

}  // namespace

NcursesTerminal::NcursesTerminal(int inputFd, int outputFd) : inFd_(inputFd), outFd_(outputFd) {}

NcursesTerminal::~NcursesTerminal() {
    try {
        Stop();
    } catch (...) {
    }
}

void NcursesTerminal::Start() {
    if (started_) return;
    if (!isatty(inFd_) || !isatty(outFd_))
        throw std::runtime_error("KALD needs a terminal: standard input and output must be a terminal");
    if (tcgetattr(inFd_, &savedIn_) != 0) throw std::runtime_error("cannot read the terminal's settings");
    GuardTerminalAgainstCrash(inFd_, savedIn_);
    struct stat inStat {}, outStat {};
    restoreOut_ = fstat(inFd_, &inStat) == 0 && fstat(outFd_, &outStat) == 0 && inStat.st_rdev != outStat.st_rdev;
    if (restoreOut_ && tcgetattr(outFd_, &savedOut_) != 0) restoreOut_ = false;

    // Curses gets descriptors of its own, so closing its streams leaves ours open.
    int inCopy = fcntl(inFd_, F_DUPFD_CLOEXEC, 3);
    int outCopy = fcntl(outFd_, F_DUPFD_CLOEXEC, 3);
    inFile_ = inCopy >= 0 ? fdopen(inCopy, "r") : nullptr;
    outFile_ = outCopy >= 0 ? fdopen(outCopy, "w") : nullptr;
    if (!inFile_ || !outFile_) {
        if (inFile_) std::fclose(inFile_); else if (inCopy >= 0) close(inCopy);
        if (outFile_) std::fclose(outFile_); else if (outCopy >= 0) close(outCopy);
        inFile_ = outFile_ = nullptr;
        throw std::runtime_error("cannot open the terminal");
    }

    const char* term = std::getenv("TERM");
    if (term && *term) screen_ = newterm(term, outFile_, inFile_);
    if (!screen_) {
        term = "xterm";  // an unknown TERM: most terminals understand xterm's sequences
        screen_ = newterm(term, outFile_, inFile_);
    }
    if (!screen_ || !ValidCapability(tigetstr("cup"))) {
        Release();
        throw std::runtime_error("KALD cannot work this terminal: TERM names no terminal with cursor addressing");
    }
    set_term(screen_);

    // No alternate screen: the last screen (an error report, say) must stay when we are
    // gone. newterm has already sent the switch into its buffer; flush that (curs_set
    // does), switch back ourselves, and blank both strings in place so that neither endwin
    // nor a later refresh switches again.
    char* enter = tigetstr("smcup");
    char* leave = tigetstr("rmcup");
    curs_set(1);
    cursorState_ = 1;
    if (ValidCapability(leave)) WriteOut(WithoutPadding(leave));
    if (ValidCapability(enter)) enter[0] = '\0';
    if (ValidCapability(leave)) leave[0] = '\0';

    raw();
    noecho();
    nonl();
    keypad(stdscr, FALSE);
    intrflush(stdscr, FALSE);
    typeahead(-1);  // never leave an update half done because a key is waiting
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);

    // Curses set the modes on its output descriptor; make sure our input reads raw bytes
    // too, should it be another device.
    termios in {};
    if (tcgetattr(inFd_, &in) == 0) {
        termios raw = in;
        raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (raw.c_iflag != in.c_iflag || raw.c_lflag != in.c_lflag || raw.c_cc[VMIN] != in.c_cc[VMIN] ||
            raw.c_cc[VTIME] != in.c_cc[VTIME])
            tcsetattr(inFd_, TCSANOW, &raw);
    }

    colours_ = false;
    if (has_colors() && start_color() == OK && COLORS >= 8 && COLOR_PAIRS > kWhitePair) {
        for (short c = 0; c < 8; ++c) init_pair(static_cast<short>(c + 1), c, COLOR_BLACK);
        colours_ = true;
        wbkgdset(stdscr, COLOR_PAIR(kWhitePair) | ' ');
    }

    glyphs_ = GlyphTable();  // widths are the locale's, which main has set by now
    decoder_ = KeyDecoder(KeyDecoder::FlavourOf(term));
    started_ = true;
    closed_ = false;
    dirty_ = true;
    noticeShown_ = false;
    drawnVram_ = nullptr;
    rows_ = cols_ = 0;
    CheckSize();
    if (mouseReporting_) WriteOut(kMouseOn);
}

void NcursesTerminal::Stop() {
    if (!started_) return;
    started_ = false;
    if (mouseReporting_) WriteOut(kMouseOff);

    // The shell goes on from the row below the program's cursor, as DOS's prompt did.
    std::string place;
    int promptRow = noticeShown_ ? 3 : drawnVram_ ? std::clamp(drawn_.cursorRow + 1, 1, machine::kRows + 1) : 0;
    if (promptRow > 0) {
        const char* at = tiparm(tigetstr("cup"), std::min(promptRow, rows_) - 1, 0);
        if (at) place = WithoutPadding(at);
        if (promptRow > rows_) place += "\r\n";
    }
    wattrset(stdscr, A_NORMAL);
    ShowCursor(true);
    endwin();
    WriteOut(place);
    Release();
    decoder_.Reset();
}

void NcursesTerminal::Release() {
    if (screen_) {
        if (!isendwin()) endwin();
        tcsetattr(inFd_, TCSADRAIN, &savedIn_);
        if (restoreOut_) tcsetattr(outFd_, TCSADRAIN, &savedOut_);
        delscreen(screen_);
        screen_ = nullptr;
    }
    ReleaseCrashGuard();
    if (inFile_) std::fclose(inFile_);
    if (outFile_) std::fclose(outFile_);
    inFile_ = outFile_ = nullptr;
}

int NcursesTerminal::InputFd() const { return started_ && !closed_ ? inFd_ : -1; }

int NcursesTerminal::TimeoutMs() const { return decoder_.TimeoutMs(KeyDecoder::Clock::now()); }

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
        if (drawnVram_) Draw(drawn_);
        TerminalEvent resized;
        resized.kind = TerminalEvent::Kind::Resize;
        out.push_back(resized);
    }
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
            decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), KeyDecoder::Clock::now(), out);
            if (static_cast<std::size_t>(n) < sizeof buffer) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        closed_ = true;  // end of file, or EIO: the terminal has gone
        break;
    }
    decoder_.Expire(KeyDecoder::Clock::now(), out);
    if (closed_) out.push_back(closedEvent);
}

bool NcursesTerminal::CheckSize() {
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

void NcursesTerminal::Render(const ScreenImage& image) {
    if (!started_ || !image.vram) return;
    CheckSize();
    if (!dirty_ && drawnVram_ == image.vram && drawnGeneration_ == image.vram->Generation() && SameImage(drawn_, image))
        return;
    Draw(image);
}

void NcursesTerminal::Draw(const ScreenImage& image) {
    drawn_ = image;
    drawnVram_ = image.vram;
    drawnGeneration_ = image.vram->Generation();
    if (rows_ < kMinRows || cols_ < kMinColumns) DrawNotice();
    else DrawImage(image);
}

void NcursesTerminal::DrawNotice() {
    if (dirty_) clearok(curscr, TRUE);
    werase(stdscr);
    std::wstring size = std::to_wstring(cols_) + L" x " + std::to_wstring(rows_);
    PutLine(0, L"KALD needs a terminal of at least 80 x 24 (now " + size + L").", cols_);
    if (rows_ > 1) PutLine(1, L"KALD には 80 x 24 以上の端末が必要です (現在 " + size + L")。", cols_);
    ShowCursor(false);
    wnoutrefresh(stdscr);
    doupdate();
    noticeShown_ = true;
    dirty_ = false;
}

void NcursesTerminal::DrawImage(const ScreenImage& image) {
    if (dirty_ || noticeShown_) {
        clearok(curscr, TRUE);
        werase(stdscr);
    }
    noticeShown_ = false;
    const int shownRows = std::min(rows_, machine::kRows);
    for (int r = 1; r <= shownRows; ++r) {
        // Whole rows are rewritten from blank, so a wide glyph never keeps half of itself
        // under a narrow one; curses sends only what differs from the screen.
        wmove(stdscr, r - 1, 0);
        wclrtoeol(stdscr);
        glyphs_.LayoutRow(*image.vram, r, row_);
        for (const PlacedGlyph& g : row_) {
            CellStyle style = StyleOf(g.attribute);
            attr_t a = A_NORMAL;
            if (style.blink) a |= A_BLINK;
            if (style.reverse) a |= A_REVERSE;
            if (image.mouseVisible && image.mouseRow == r && image.mouseCol >= g.col &&
                image.mouseCol < g.col + g.glyph.width)
                a ^= A_REVERSE;
            short pair = colours_ ? static_cast<short>(style.colour + 1) : 0;
            int x = g.col - 1;
            if (!style.visible) {
                for (int i = 0; i < g.glyph.width; ++i) Put(r - 1, x + i, U' ', a, pair);
            } else {
                Put(r - 1, x, g.glyph.first, a, pair);
                if (g.glyph.width == 2 && !g.glyph.Wide()) Put(r - 1, x + 1, g.glyph.second, a, pair);
            }
        }
    }
    bool cursorShown = image.cursorVisible && image.cursorRow >= 1 && image.cursorRow <= shownRows;
    if (cursorShown) wmove(stdscr, image.cursorRow - 1, std::clamp(image.cursorCol, 1, machine::kColumns) - 1);
    ShowCursor(cursorShown);
    wnoutrefresh(stdscr);
    doupdate();
    dirty_ = false;
}

void NcursesTerminal::ShowCursor(bool on) {
    int want = on ? 1 : 0;
    if (want == cursorState_) return;
    curs_set(want);
    cursorState_ = want;
}

void NcursesTerminal::Bell() {
    if (started_) beep();
}

void NcursesTerminal::SetMouseReporting(bool on) {
    if (on == mouseReporting_) return;
    mouseReporting_ = on;
    if (started_) WriteOut(on ? kMouseOn : kMouseOff);
}

void NcursesTerminal::WriteOut(std::string_view bytes) const {
    int stalls = 0;
    while (!bytes.empty()) {
        ssize_t n = write(outFd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++stalls < 50) {
            pollfd p{outFd_, POLLOUT, 0};
            poll(&p, 1, 20);
            continue;
        }
        return;  // the terminal has gone: nothing more to tell it
    }
}

}  // namespace kald::host
