/*
 * Runs a program on a pseudo-terminal, feeds what it prints to a libvterm screen and lets a test
 * type keys and read that screen; NcPeer plays the far end of a serial line on another
 * pseudo-terminal. Output goes from the master through ReadLoop, on a thread of its own, and Pump
 * into the emulator; each batch raises generation_, which wakes WaitUntil. mutex_ guards the
 * emulator and what its callbacks set. WaitForExit records the end in status_, after which the
 * program's number is no longer signalled as a process. NcPeer has no thread: it collects bytes
 * only while one of its methods runs.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;

namespace kald::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the reason from errno, so it must follow the failed call with nothing between that could
// change errno.
[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// openpty takes no close-on-exec flag, so it is added afterwards, keeping the other descriptor
// flags.
void CloseOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// The right half of a wide character holds this in place of a character.
constexpr std::uint32_t kWideRightHalf = 0xFFFFFFFF;

// Gives -1 for the terminal's default colour, the palette index for an indexed one and -2 for a
// direct RGB colour. The default is asked for first, because libvterm marks it with a flag beside
// the colour's type.
int ColourIndex(const VTermColor& c, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -2;
}

// Later settings win: the inherited variables, then the fixed ones, then those of the options, so
// a test can override any of them. A name without a value is left out of the result.
std::vector<std::string> Environment(const SessionOptions& o) {
    std::map<std::string, std::optional<std::string>> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars["TERM"] = o.term;
    vars["LANG"] = "C.UTF-8";
    // LC_ALL would outrank the LANG set above, and LINES and COLUMNS may outrank the size of the
    // pseudo-terminal.
    for (const char* name : {"LC_ALL", "LINES", "COLUMNS"}) vars[name] = std::nullopt;
    for (const auto& [name, value] : o.env) vars[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : vars)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

// The pointers lead into the strings given, which must outlive the result and stay unchanged until
// execve has read them. The null at the end is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

// The lead byte tells the length and each further byte carries six bits: U+51E6 becomes E5 87 A6,
// from 5h, 07h and 26h.
std::string Utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The column comes before the row in the report, the reverse of the parameters: button 0 at row 5,
// column 12 is ESC [<0;12;5M when pressed and ends in "m" when released.
std::string SgrMouse(int button, int row, int col, bool pressed) {
    return "\x1b[<" + std::to_string(button) + ";" + std::to_string(col) + ";" + std::to_string(row) +
           (pressed ? "M" : "m");
}

// ---- KaldSession ---------------------------------------------------------------------------

KaldSession::KaldSession(SessionOptions options) : rows_(options.rows), cols_(options.cols) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(cols_);
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) Fail("openpty");
    master_.reset(master);
    slave_.reset(slave);
    CloseOnExec(master);
    CloseOnExec(slave);
    // Lets the destructor end the reader's poll, which has no timeout.
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) Fail("eventfd");
    // Taken before the program starts, so a test can compare it with what WaitForExit finds at the
    // end.
    if (::tcgetattr(slave, &before_) != 0) Fail("tcgetattr");

    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    // What the emulator answers (a cursor position report, say) goes back to the program.
    vterm_output_set_callback(
        vt_,
        [](const char* s, std::size_t len, void* user) {
            [[maybe_unused]] const auto n = ::write(*static_cast<int*>(user), s, len);
        },
        &master_);
    screen_ = vterm_obtain_screen(vt_);
    // Called from inside vterm_input_write, that is with mutex_ held.
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c{};
        c.bell = [](void* user) {
            ++static_cast<KaldSession*>(user)->bells_;
            return 1;
        };
        c.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            auto* self = static_cast<KaldSession*>(user);
            if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean != 0;
            if (prop == VTERM_PROP_TITLE && value->string) self->title_ = value->string;
            if (prop == VTERM_PROP_MOUSE) self->mouseReporting_ = value->number != VTERM_PROP_MOUSE_NONE;
            return 1;
        };
        return c;
    }();
    // libvterm keeps the pointer to the table and not a copy, which is why the table is static.
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    // Without it libvterm has one buffer only, and leaving the alternate screen would not bring
    // the earlier contents back.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    // Everything the child needs is made before the fork: after it, only exec is safe.
    std::vector<std::string> argv{options.program};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    auto envStrings = Environment(options);
    auto argvPtrs = Pointers(argv);
    auto envPtrs = Pointers(envStrings);
    if (options.cwd.empty()) {
        // Kept in a member so that the folder lasts as long as the session.
        ownFolder_ = std::make_unique<TempDir>("kald-session");
        options.cwd = ownFolder_->path();
    }
    const std::string cwd = options.cwd.string();

    pid_ = ::fork();
    if (pid_ < 0) Fail("fork");
    // login_tty makes the child the leader of a new session with the slave as its terminal. Its
    // pid is therefore also its group's number, on which EndGroup relies.
    if (pid_ == 0) {
        ::login_tty(slave);
        ::close_range(3, ~0U, 0);
        // A blocked signal stays blocked and an ignored one ignored across exec, so both are
        // undone here; otherwise the program might never see what Signal sends.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) ::signal(s, SIG_DFL);
        // WaitForExit reports 126 when the folder could not be entered and 127 when the program
        // could not be started. _exit leaves the parent's copied stdio buffers and exit handlers
        // alone.
        if (::chdir(cwd.c_str()) != 0) _exit(126);
        ::execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
        _exit(127);
    }
    // Started last: the thread needs the finished emulator, and a throw while it ran would destroy
    // a joinable std::thread, which ends the whole test program.
    reader_ = std::thread(&KaldSession::ReadLoop, this);
}

namespace {

// Whether a process other than a zombie is in the process group.
bool GroupAlive(pid_t group) {
    // If /proc cannot be opened the walk is empty and the answer is false.
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", e)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between being listed and being read; it is passed over.
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid pgrp ...": the command may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // For "57 (a) b) S 1 40 ..." the rest is " S 1 40 ...": state S, parent 1, group 40.
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0, pgrp = 0;
        // A zombie holds no files and no signal removes it; counting one could make EndGroup wait
        // out its deadlines.
        if (rest >> state >> parent >> pgrp && pgrp == group && state != 'Z') return true;
    }
    return false;
}

// The program's children (a supervisor's stations) end with it. One left running would go on
// holding its line, or open it again by its name, once the test's pseudo-terminal is gone and
// its number belongs to the next test that makes one.
// The program itself has been waited for: its number names its group only while a member
// lives, and is never given again meanwhile.
void EndGroup(pid_t group) {
    // Each signal gets up to 10 s to work, so SIGKILL is sent only to a group that outlived
    // SIGTERM.
    for (const int sig : {SIGTERM, SIGKILL}) {
        if (!GroupAlive(group) || ::kill(-group, sig) != 0) return;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (GroupAlive(group)) {
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(10ms);
        }
        if (!GroupAlive(group)) return;
    }
}

}  // namespace

KaldSession::~KaldSession() {
    // SIGTERM gives the program 3 s to end by itself; after SIGKILL, which it cannot catch, the
    // wait needs no limit.
    if (!status_) {
        ::kill(pid_, SIGTERM);
        if (!WaitForExit(3s)) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // The reader still runs here, so a process writing its last output does not stall on a full
    // terminal.
    if (pid_ > 0) EndGroup(pid_);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_.get(), &one, sizeof one);
    // Joined before vterm_free, since Pump uses vt_ on that thread.
    reader_.join();
    vterm_free(vt_);
}

void KaldSession::ReadLoop() {
    for (;;) {
        pollfd fds[2] = {{master_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // Looked at before the output, so a program that keeps printing cannot delay the end.
        if (fds[1].revents) return;
        // The test holds the slave open, so the master never hangs up; an error means it is gone.
        if (fds[0].revents & (POLLERR | POLLNVAL)) return;
        if (fds[0].revents & POLLIN) Pump();
    }
}

// Called by the reader and by WaitForExit. The lock covers the whole batch, so a getter sees the
// screen before or after it but not halfway, and several reads count as one step of generation_.
void KaldSession::Pump() {
    std::lock_guard lock(mutex_);
    bool fed = false;
    char buf[4096];
    for (;;) {
        pollfd p{master_.get(), POLLIN, 0};
        // The master is a blocking descriptor: a read with nothing waiting, perhaps because the
        // other caller took it, would hang with mutex_ held.
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        const auto n = ::read(master_.get(), buf, sizeof buf);
        if (n <= 0) break;
        vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
        fed = true;
    }
    if (fed) {
        vterm_screen_flush_damage(screen_);
        ++generation_;
        changed_.notify_all();
    }
}

void KaldSession::SendKeys(std::string_view bytes) {
    std::size_t done = 0;
    // A write may take only part of the bytes; the next goes on from there.
    while (done < bytes.size()) {
        const auto n = ::write(master_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("write to the terminal");
        done += static_cast<std::size_t>(n);
    }
}

void KaldSession::SendEscape() {
    SendKeys("\x1b");
    // A key sent straight after ESC could be taken with it as one escape sequence.
    std::this_thread::sleep_for(300ms);
}

// The condition runs without mutex_, because the getters it calls lock it themselves. It is tried
// at least once, even with a timeout of zero.
bool KaldSession::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard lock(mutex_);
            // Noted before the condition is tried: output arriving during the trial then makes
            // generation_ differ and ends the wait below at once.
            seen = generation_;
        }
        if (condition()) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // A condition on something besides the screen (a file, the process) is looked at
        // again now and then even while the screen stays as it is.
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, std::min(deadline, now + 100ms), [&] { return generation_ != seen; });
    }
}

bool KaldSession::WaitForText(std::string_view utf8, std::chrono::milliseconds timeout) {
    // Searches the joined lines, so a text that wraps at the last column is found too.
    return WaitUntil([&] { return LineText().find(utf8) != std::string::npos; }, timeout);
}

// The caller holds mutex_. Rows count from 1, libvterm's from 0. A wide character fills two
// columns but gives one character: an 80-column row with 11 of them gives 69, so an index into the
// result is not a column.
std::u32string KaldSession::RowLocked(int row) const {
    std::u32string out;
    for (int col = 0; col < cols_; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, col}, &cell);
        if (cell.chars[0] == kWideRightHalf) continue;
        if (cell.chars[0] == 0) {
            out += U' ';
            continue;
        }
        // A cell may hold combining characters after its base character; a zero ends them if there
        // are fewer than the maximum.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) out += static_cast<char32_t>(cell.chars[i]);
    }
    return out;
}

std::u32string KaldSession::RowText(int row) const {
    std::lock_guard lock(mutex_);
    return RowLocked(row);
}

std::string KaldSession::LineText() const {
    std::lock_guard lock(mutex_);
    // This libvterm does not keep which rows continue a wrapped line; a row written to its
    // last column is taken to go on in the next.
    std::u32string out;
    for (int row = 1; row <= rows_; ++row) {
        // With 80 columns, "x" in column 80 joins the next row directly, while a blank there puts
        // a line feed between them. The first row is excluded because back() needs a string that
        // is not empty.
        if (row > 1 && out.back() == U' ') out += U'\n';
        out += RowLocked(row);
    }
    return Utf8(out);
}

std::string KaldSession::RowUtf8(int row) const { return Utf8(RowText(row)); }

std::string KaldSession::ScreenText() const {
    int rows;
    {
        std::lock_guard lock(mutex_);
        rows = rows_;
    }
    std::string out;
    // RowUtf8 locks mutex_ for each row, so the lock above is already released, and output
    // arriving meanwhile may show in the later rows only.
    for (int row = 1; row <= rows; ++row) out += RowUtf8(row) + "\n";
    return out;
}

CellInfo KaldSession::Cell(int row, int col) const {
    std::lock_guard lock(mutex_);
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    CellInfo info;
    if (cell.chars[0] == kWideRightHalf) {
        // Width 0 with no characters marks the right half of a wide character; its left half has
        // width 2. An empty cell also has no characters, but width 1.
        info.width = 0;
    } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
            info.chars += static_cast<char32_t>(cell.chars[i]);
        info.width = cell.width;
    }
    info.fg = ColourIndex(cell.fg, true);
    info.bg = ColourIndex(cell.bg, false);
    info.bold = cell.attrs.bold;
    info.underline = cell.attrs.underline != 0;
    info.blink = cell.attrs.blink;
    info.reverse = cell.attrs.reverse;
    return info;
}

CursorInfo KaldSession::Cursor() const {
    std::lock_guard lock(mutex_);
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    // The position comes from libvterm, counted from 0, but the visibility from the settermprop
    // callback, which last recorded it.
    return {pos.row + 1, pos.col + 1, cursorVisible_};
}

int KaldSession::Bells() const {
    std::lock_guard lock(mutex_);
    return bells_;
}

bool KaldSession::MouseReporting() const {
    std::lock_guard lock(mutex_);
    return mouseReporting_;
}

std::string KaldSession::Title() const {
    std::lock_guard lock(mutex_);
    return title_;
}

void KaldSession::Resize(int rows, int cols) {
    std::lock_guard lock(mutex_);
    rows_ = rows;
    cols_ = cols;
    // The emulator changes before the ioctl, which sends SIGWINCH to the foreground group, so what
    // the program redraws in answer meets the new size.
    vterm_set_size(vt_, rows, cols);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_.get(), TIOCSWINSZ, &size);
}

// Stops the terminal's output as Ctrl-S would: the program can write until the buffer is full and
// then blocks, until TCOON lets the output go on.
void KaldSession::SuspendOutput(bool suspended) { ::tcflow(slave_.get(), suspended ? TCOOFF : TCOON); }

void KaldSession::Signal(int sig) {
    // Once waited for, the number may belong to another process.
    if (!status_) ::kill(pid_, sig);
}

std::optional<int> KaldSession::WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // A status already known is returned at once, so further calls after the end are harmless.
    while (!status_) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A death by signal is told as a shell tells it: SIGKILL, 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            ::tcgetattr(slave_.get(), &after_);
            // Takes in what the program printed last, so the screen is complete when the status is
            // returned.
            Pump();
            break;
        }
        if (r < 0 && errno != EINTR) Fail("waitpid");
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    return status_;
}

termios KaldSession::SlaveTermiosNow() const {
    termios now{};
    ::tcgetattr(slave_.get(), &now);
    return now;
}

// ---- NcPeer --------------------------------------------------------------------------------

NcPeer::NcPeer() : pty_(ncsim::OpenPty()) {}

void NcPeer::Write(std::string_view bytes) {
    std::size_t done = 0;
    // One deadline for the whole text, not for each part of it.
    const auto deadline = Clock::now() + kWait;
    while (done < bytes.size()) {
        const auto n = ::write(pty_.master.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // EAGAIN means the line's buffer is full because the program has not read yet; the poll
        // below waits up to 100 ms for room before the next try.
        if (n < 0 && errno != EAGAIN && errno != EINTR) Fail("write to COM1");
        if (Clock::now() >= deadline) throw std::runtime_error("COM1 takes no more bytes");
        pollfd p{pty_.master.get(), POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
}

void NcPeer::Write(const std::vector<std::uint8_t>& bytes) {
    Write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Relies on a master that does not block: it reads until nothing comes and adds everything to
// pending_.
void NcPeer::Drain() {
    char buf[4096];
    for (;;) {
        const auto n = ::read(pty_.master.get(), buf, sizeof buf);
        if (n <= 0) return;  // nothing more now, or the slave is closed and all of it read
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string NcPeer::ReadAvailable() {
    Drain();
    // Empties pending_ as it returns it, so each byte is handed out once.
    return std::exchange(pending_, {});
}

// Leaves the bytes in pending_ and counts those already there: with 3 waiting, a call for 5 needs
// 2 more.
bool NcPeer::WaitForBytes(std::size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        Drain();
        if (pending_.size() >= n) return true;
        // Rounded down to whole milliseconds, so 0.9 ms left counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) return false;
        // A closed slave polls as hung up at once; look again in a while then.
        pollfd p{pty_.master.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min(left, 100ms).count())) > 0 && !(p.revents & POLLIN))
            std::this_thread::sleep_for(std::min(left, 20ms));
    }
}

// Looks every 10 ms, so an opening and closing between two looks goes unnoticed.
bool NcPeer::WaitForSlaveOpen(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (!ncsim::SlaveOpen(pty_.master.get())) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool NcPeer::WaitForSlaveClosed(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (ncsim::SlaveOpen(pty_.master.get())) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// On Linux the master answers with the slave's settings, so this shows what the program has set on
// its line.
termios NcPeer::LineSettings() const {
    termios tio{};
    ::tcgetattr(pty_.master.get(), &tio);
    return tio;
}

}  // namespace kald::e2e
