#pragma once
// The real terminal: the text VRAM drawn through ncursesw, the input bytes read from the
// descriptor by us and decoded by KeyDecoder (curses' own key handling is never used), and
// the terminal handed back exactly as it was, with the last screen still on it.
//
// Curses writes into a pipe of ours, not to the terminal: what it writes is handed on to the
// terminal without ever waiting for it. A terminal that takes no output (XOFF, Scroll Lock on
// the console, a frozen connection) therefore never holds up the program: the screen is
// drawn again once the terminal takes output again.
//
// Start asks the terminal how wide it draws East Asian ambiguous characters, unless told. Where
// they are wide, curses (which counts them as one column) keeps a wide blank in the place of
// each ambiguous glyph, and the glyph is written over it once curses is done.

#include <termios.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "curses/glyphs.h"
#include "curses/key_decoder.h"
#include "pc98/terminal.h"

struct screen;  // curses' SCREEN

namespace kald::host {

using pc98::MouseReporting;
using pc98::ScreenImage;

// One program thread uses it. Stop runs from any way out (the destructor calls it too), but
// not from a signal handler. A size change seen by ReadEvents redraws the last image at once,
// so the VRAM of the last Render must still be there then (the machine owns both).
class NcursesTerminal : public pc98::Terminal {
public:
    // With no ambiguous width given, Start asks the terminal for it.
    NcursesTerminal(Clock& clock, int inputFd = 0, int outputFd = 1,
                    std::optional<AmbiguousWidth> ambiguous = std::nullopt);
    ~NcursesTerminal() override;
    NcursesTerminal(const NcursesTerminal&) = delete;
    NcursesTerminal& operator=(const NcursesTerminal&) = delete;

    // The smallest terminal the program is shown in; row 25 is drawn where there is one.
    static constexpr int kMinRows = 24;
    static constexpr int kMinColumns = 80;
    // Output the terminal has not taken is given up beyond this much; the whole screen is
    // then drawn anew once it takes output again.
    static constexpr std::size_t kPendingLimit = 256 * 1024;
    static constexpr auto kSizeLook = std::chrono::milliseconds(500);
    // How long Start waits for the terminal to say where its cursor went after the probe's
    // ambiguous character; one that says nothing by then draws them narrow.
    static constexpr auto kProbeWait = std::chrono::milliseconds(250);

    void Start() override;
    void Stop() override;
    int InputFd() const override;
    void ReadEvents(std::vector<TerminalEvent>& out) override;
    std::optional<Clock::TimePoint> InputHeldUntil() const override;
    void Render(const ScreenImage& image) override;
    void Invalidate() override {
        dirty_ = true;
        sizeStale_ = true;
    }
    void Bell() override;
    void SetMouseReporting(MouseReporting mode) override;
    bool OutputPending() const override { return !pending_.empty(); }
    int OutputFd() const override { return writeFd_; }
    void FlushOutput() override;

private:
    // Start's steps, in their order.
    void TakeSettings();       // checks both ends are a terminal and keeps their settings
    void OpenWriteEnd();       // our own opening of the terminal, one that never blocks
    void OpenCursesStreams();  // the pipe curses writes into, and a copy of the input
    const char* NewScreen();   // curses set up for TERM (or xterm); the name it took
    void KeepMainScreen();     // the terminal's own screen, never the alternate one
    void SetModes();           // raw input, output as it is
    void SetUpColours();
    AmbiguousWidth ProbeAmbiguousWidth();

    bool CheckSize();
    bool TooSmall() const { return rows_ < kMinRows || cols_ < kMinColumns; }
    // While the notice hides the screen, drops what was read from `from` on: keys (with a
    // bell) but STOP, and the mouse.
    void DropUnseenInput(std::vector<TerminalEvent>& out, std::size_t from);
    void Draw(const ScreenImage& image);
    void DrawNotice();
    void DrawImage(const ScreenImage& image);
    // Draws the row's ambiguous glyphs over what curses drew there (see DrawImage).
    void PlaceAmbiguous(int row);
    void EndPlacing();
    void ShowCursor(bool on);
    // Takes what curses wrote, then our own bytes after it, for the terminal.
    void Collect();
    void Send(std::string_view bytes);
    // Hands on what the terminal takes now; with a deadline, waits for it up to then.
    void WriteOut(std::optional<Clock::TimePoint> until);
    void Release();

    Clock& clock_;
    int inFd_;
    int outFd_;
    int writeFd_ = -1;       // where output goes: our own non-blocking opening of the terminal
    bool ownWriteFd_ = false;
    bool started_ = false;
    bool closed_ = false;
    termios savedIn_{};
    termios savedOut_{};
    bool restoreOut_ = false;  // the output is another terminal than the input
    std::FILE* inFile_ = nullptr;
    std::FILE* outFile_ = nullptr;  // curses' end of the pipe
    int pipeRead_ = -1;             // ours
    ::screen* screen_ = nullptr;
    bool colours_ = false;

    std::string pending_;  // output the terminal has not taken yet
    bool dropped_ = false;  // some was given up: draw everything anew once it takes output
    std::optional<ScreenImage> wanted_;  // the newest image, waiting for the terminal to take output

    KeyDecoder decoder_;
    std::string typeAhead_;   // keys that came while Start waited for the probe's answer
    std::optional<Clock::TimePoint> answerDue_;  // until when the probe's answer may still come
    std::optional<AmbiguousWidth> asked_;  // what the command line says; nullopt: ask
    AmbiguousWidth ambiguous_ = AmbiguousWidth::Narrow;
    GlyphTable glyphs_;
    std::vector<PlacedGlyph> row_;

    // The ambiguous glyphs of each row and how they look, for PlaceAmbiguous.
    struct Placed {
        int col;  // 0-based
        char32_t ch;
        bool reverse;
        bool blink;
        int colour;
    };
    std::vector<Placed> ambiguousGlyphs_[pc98::kRows];
    std::string placing_;  // the bytes of this update's placed glyphs

    MouseReporting mouseReporting_ = MouseReporting::Off;
    int rows_ = 0;  // the terminal's size as last seen
    int cols_ = 0;
    // The size is asked for when a resize was signalled, and now and then besides.
    bool sizeStale_ = true;
    Clock::TimePoint sizeAskedAt_{};
    bool dirty_ = true;
    bool noticeShown_ = false;
    int cursorState_ = -1;  // what curs_set was last given

    // What the last Render drew, so that an unchanged image costs nothing and an unchanged
    // row is not laid out again.
    const pc98::TextVram* drawnVram_ = nullptr;
    std::uint64_t drawnGeneration_ = 0;
    std::uint64_t drawnRows_[pc98::kRows] = {};
    std::uint64_t drawnScrolls_ = 0;
    ScreenImage drawn_{};
};

}  // namespace kald::host
