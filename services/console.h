#pragma once
// The text screen as the program draws on it: colour codes, the cursor, text output with
// its few control codes, wrapping and scrolling, and the bell.

#include <cstdint>
#include <string_view>

#include "base/screen.h"
#include "services/errors.h"
#include "services/step_boundary.h"

namespace kald {

namespace pc98 {
class Pc98;
}

// The codes that text output acts on rather than shows.
namespace ctl {
inline constexpr std::uint8_t Bell = 0x07;
inline constexpr std::uint8_t Tab = 0x09;
inline constexpr std::uint8_t LineFeed = 0x0A;
inline constexpr std::uint8_t Home = 0x0B;
inline constexpr std::uint8_t ClearScreen = 0x0C;
inline constexpr std::uint8_t CarriageReturn = 0x0D;
inline constexpr std::uint8_t CursorRight = 0x1C;
inline constexpr std::uint8_t CursorLeft = 0x1D;
inline constexpr std::uint8_t CursorUp = 0x1E;
inline constexpr std::uint8_t CursorDown = 0x1F;
inline constexpr std::uint8_t Delete = 0x7F;  // shown as a space
}  // namespace ctl

// The attribute byte of a colour code 0 to 31.
std::uint8_t TextAttribute(int colorCode);

class Console {
public:
    Console(pc98::Pc98& machine, StepBoundary& boundary, const ErrorMechanism& errors)
        : pc98_(machine), boundary_(boundary), errors_(errors) {}

    void ConsoleClear(const Site& site = Site::current());
    // background < 0: absent.
    void ConsoleSetColor(int foreground, int background = -1, const Site& site = Site::current());
    void ConsoleLocate(int row, int col, const Site& site = Site::current());
    void ConsoleWrite(std::string_view text, const Site& site = Site::current());
    void ConsoleWriteLine(std::string_view text, const Site& site = Site::current());
    // Text from outside (a host's file or directory name) as glyphs: every byte is a
    // character of its own, a control code included, so that nothing in it acts on the
    // screen. Ends the line as ConsoleWriteLine does.
    void ConsoleWriteGlyphsLine(std::string_view text, const Site& site = Site::current());
    // Bytes off the line, each shown as it would be written alone: a control code acts, and a
    // lead byte is a character of its own, never paired with the byte after it. A reception
    // shows what came as one call a run, as it would a byte at a time.
    void ConsoleWriteBytes(std::string_view bytes, const Site& site = Site::current());
    void ConsoleBeep(const Site& site = Site::current());

    int ColorCode() const { return colorCode_; }
    // How often the window has scrolled: an echo that scrolled knows where its start went.
    unsigned long Scrolls() const { return scrolls_; }

    // For the platform's own services (the line entry's echo): no step boundary.
    void Write(std::string_view text);
    void LineEnd();
    void Beep();

private:
    void Put(std::uint16_t code, bool doubleByte);
    // Printable single-byte characters from text[at], as Put puts them one by one; the index
    // after the last.
    std::size_t PutPrintable(std::string_view text, std::size_t at);
    // A byte as Write treats it alone.
    void PutSingle(std::uint8_t b);
    void PutGlyphs(std::string_view text);
    void Control(std::uint8_t code);

    pc98::Pc98& pc98_;
    StepBoundary& boundary_;
    const ErrorMechanism& errors_;
    int colorCode_ = 7;
    unsigned long scrolls_ = 0;
};

}  // namespace kald
