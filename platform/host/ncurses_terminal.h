#pragma once
// The real terminal: the text VRAM drawn through ncursesw, the input bytes read from the
// descriptor by us and decoded by KeyDecoder (curses' own key handling is never used), and
// the terminal handed back exactly as it was, with the last screen still on it.

#include <termios.h>

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/host/glyphs.h"
#include "platform/host/key_decoder.h"
#include "platform/host/terminal.h"

struct screen;  // curses' SCREEN

namespace kald::host {

// One program thread uses it. Stop runs from any way out (the destructor calls it too), but
// not from a signal handler. A size change seen by ReadEvents redraws the last image at once,
// so the VRAM of the last Render must still be there then (the machine owns both).
class NcursesTerminal : public Terminal {
public:
    explicit NcursesTerminal(int inputFd = 0, int outputFd = 1);
    ~NcursesTerminal() override;
    NcursesTerminal(const NcursesTerminal&) = delete;
    NcursesTerminal& operator=(const NcursesTerminal&) = delete;

    // The smallest terminal the program is shown in; row 25 is drawn where there is one.
    static constexpr int kMinRows = 24;
    static constexpr int kMinColumns = 80;

    void Start() override;
    void Stop() override;
    int InputFd() const override;
    void ReadEvents(std::vector<TerminalEvent>& out) override;
    int TimeoutMs() const override;
    void Render(const ScreenImage& image) override;
    void Invalidate() override { dirty_ = true; }
    void Bell() override;
    void SetMouseReporting(bool on) override;

private:
    bool CheckSize();
    void Draw(const ScreenImage& image);
    void DrawNotice();
    void DrawImage(const ScreenImage& image);
    void ShowCursor(bool on);
    void WriteOut(std::string_view bytes) const;
    void Release();

    int inFd_;
    int outFd_;
    bool started_ = false;
    bool closed_ = false;
    termios savedIn_{};
    termios savedOut_{};
    bool restoreOut_ = false;  // the output is another terminal than the input
    std::FILE* inFile_ = nullptr;
    std::FILE* outFile_ = nullptr;
    ::screen* screen_ = nullptr;
    bool colours_ = false;

    KeyDecoder decoder_;
    GlyphTable glyphs_;
    std::vector<PlacedGlyph> row_;

    bool mouseReporting_ = false;
    int rows_ = 0;  // the terminal's size as last seen
    int cols_ = 0;
    bool dirty_ = true;
    bool noticeShown_ = false;
    int cursorState_ = -1;  // what curs_set was last given

    // What the last Render drew, so that an unchanged image costs nothing.
    const machine::TextVram* drawnVram_ = nullptr;
    std::uint64_t drawnGeneration_ = 0;
    ScreenImage drawn_{};
};

}  // namespace kald::host
