#pragma once
// End-to-end tests run the real binaries: each in a pseudo-terminal of its own, its screen
// read back as a terminal emulator (libvterm) shows it, with the other end of a second
// pseudo-terminal as COM1.

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tools/ncsim/pty.h"

struct VTerm;
struct VTermScreen;

namespace kald::e2e {

using testing::TempDir;

using namespace std::chrono_literals;

// How long a test waits for something that should happen; generous, since nothing is timed.
inline constexpr std::chrono::milliseconds kWait = 15s;

struct SessionOptions {
    std::string program = KALD_BINARY;
    std::vector<std::string> args;
    // Empty: a folder of the session's own, removed with it, so that nothing a program writes
    // where it runs is left behind in the directory the tests run in.
    std::filesystem::path cwd;
    // On top of the test's environment with TERM, LANG=C.UTF-8 and without LC_ALL, LINES and
    // COLUMNS (which would override the window size): a value sets, nullopt removes.
    std::map<std::string, std::optional<std::string>> env;
    std::string term = "xterm-256color";
    int rows = 25;
    int cols = 80;
};

struct CellInfo {
    std::u32string chars;  // empty for a blank cell and for the right half of a wide character
    int width = 1;         // 2 for a wide character, 0 for its right half
    int fg = -1;           // palette index; -1 the terminal's default colour, -2 a direct colour
    int bg = -1;
    bool bold = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
};

struct CursorInfo {
    int row = 1;
    int col = 1;
    bool visible = true;
};

// One run of a program in its own terminal. Rows and columns count from 1, as the program's
// own screen positions do.
class KaldSession {
public:
    // Starts the program; throws std::system_error when the terminal or process cannot be made.
    explicit KaldSession(SessionOptions options = {});
    // Ends a program still running: SIGTERM, and SIGKILL if that is not enough.
    ~KaldSession();
    KaldSession(const KaldSession&) = delete;
    KaldSession& operator=(const KaldSession&) = delete;

    // Types the bytes as the terminal would send them for keys (and mouse reports).
    void SendKeys(std::string_view bytes);
    // Types the ESC key. A terminal tells it from the start of an escape sequence (or from
    // ALT with the next key) only by the pause after it, so this pauses as a typist would.
    void SendEscape();

    // Waits until the condition holds, looking again whenever the screen changes.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWait);
    // Waits until the text shows on the screen, within a row or across the wrap of a line
    // too long for one.
    bool WaitForText(std::string_view utf8, std::chrono::milliseconds timeout = kWait);

    std::u32string RowText(int row) const;  // every column; blank cells as spaces
    std::string RowUtf8(int row) const;
    std::string ScreenText() const;         // each row with a line end, for failure messages
    CellInfo Cell(int row, int col) const;
    CursorInfo Cursor() const;
    int Bells() const;
    // The window title the program last set with an OSC sequence; empty while it set none.
    std::string Title() const;
    // Whether the program has the terminal report the mouse (any of its tracking modes).
    bool MouseReporting() const;

    // The window changes size; the program gets SIGWINCH.
    void Resize(int rows, int cols);
    // The terminal stops taking the program's output (as XOFF, Scroll Lock or a frozen
    // connection do), or takes it again.
    void SuspendOutput(bool suspended);
    void Signal(int sig);
    // The exit status (or 128 + the signal that ended it), once the program has ended and its
    // last output is on the screen; nullopt while it is still running at the deadline.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kWait);
    pid_t Pid() const { return pid_; }

    // The terminal's settings before the program started, now, and when it had ended.
    const termios& SlaveTermiosBefore() const { return before_; }
    termios SlaveTermiosNow() const;
    const termios& SlaveTermiosAfter() const { return after_; }

private:
    void ReadLoop();
    void Pump();  // feeds what the program has written so far to the emulator
    std::u32string RowLocked(int row) const;
    std::string LineText() const;  // the rows, a row joined to the one before when that is full

    std::unique_ptr<TempDir> ownFolder_;  // where the program runs when the options name no folder
    ncsim::UniqueFd master_;
    ncsim::UniqueFd slave_;  // kept open so the terminal's settings stay readable after the end
    ncsim::UniqueFd wake_;
    termios before_{};
    termios after_{};
    pid_t pid_ = -1;
    std::optional<int> status_;

    mutable std::mutex mutex_;  // guards the emulator and the counters below
    std::condition_variable changed_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int rows_;
    int cols_;
    int bells_ = 0;
    bool cursorVisible_ = true;
    std::string title_;
    bool mouseReporting_ = false;
    std::uint64_t generation_ = 0;  // counts screen updates, for WaitUntil
    std::thread reader_;
};

// COM1 as the test's NC sees it: a pseudo-terminal whose slave the program opens as its port.
class NcPeer {
public:
    NcPeer();

    const std::string& SlavePath() const { return pty_.slavePath; }  // give as --com1
    int MasterFd() const { return pty_.master.get(); }

    void Write(std::string_view bytes);
    void Write(const std::vector<std::uint8_t>& bytes);
    // Everything received and not yet taken; takes it.
    std::string ReadAvailable();
    // Waits until at least n bytes have been received and not yet taken.
    bool WaitForBytes(std::size_t n, std::chrono::milliseconds timeout = kWait);
    bool WaitForSlaveOpen(std::chrono::milliseconds timeout = kWait) const;
    bool WaitForSlaveClosed(std::chrono::milliseconds timeout = kWait) const;
    // How the program has set up its port.
    termios LineSettings() const;

private:
    void Drain();

    ncsim::Pty pty_;
    std::string pending_;
};

// The bytes an xterm sends for a mouse button (0 left, 1 middle, 2 right; add 32 for a move
// with the button held) pressed or released at a cell, in SGR reporting.
std::string SgrMouse(int button, int row, int col, bool pressed);

std::string Utf8(std::u32string_view text);

using testing::ReadFile;

}  // namespace kald::e2e
