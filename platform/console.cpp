#include "platform/console.h"

#include <chrono>
#include <thread>

#include "base/sjis.h"

namespace kald {

using machine::kColumns;

std::uint8_t TextAttribute(int colorCode) {
    static constexpr std::uint8_t kColour[8] = {0x00, 0x20, 0x80, 0xA0, 0x40, 0x60, 0xC0, 0xE0};
    std::uint8_t a = kColour[colorCode & 7] | machine::attr::Visible;
    if (colorCode & 8) a |= machine::attr::Reverse;
    if (colorCode & 16) a |= machine::attr::Blink;
    return a;
}

void Console::ConsoleClear(const Site&) {
    machine_.Vram().ClearRows(1, 24);
    machine_.SetCursor(1, 1);
    boundary_.StepDone();
}

void Console::ConsoleSetColor(int foreground, int background, const Site& site) {
    if (foreground >= 0 && foreground <= 31 && (background == -1 || background == 0)) {
        colorCode_ = foreground;
    } else if (foreground == 0 && background >= 1 && background <= 7) {
        colorCode_ = background + 8;
    } else {
        errors_.RaiseError(err::IllegalFunctionCall, site);
    }
    boundary_.StepDone();
}

void Console::ConsoleLocate(int row, int col, const Site& site) {
    if (row < 1 || row > 25 || col < 1 || col > kColumns) errors_.RaiseError(err::IllegalFunctionCall, site);
    machine_.SetCursor(row, col);
    boundary_.StepDone();
}

void Console::ConsoleWrite(std::string_view text, const Site&) {
    Write(text);
    boundary_.StepDone();
}

void Console::ConsoleWriteLine(std::string_view text, const Site&) {
    Write(text);
    LineEnd();
    boundary_.StepDone();
}

void Console::ConsoleBeep(const Site&) {
    Beep();
    boundary_.StepDone();
}

void Console::Beep() {
    // One bell at a time: a bell still sounding is waited out, as the buzzer would be.
    constexpr auto kBellLength = std::chrono::milliseconds(100);
    auto now = std::chrono::steady_clock::now();
    if (now - lastBell_ < kBellLength) std::this_thread::sleep_for(kBellLength - (now - lastBell_));
    lastBell_ = std::chrono::steady_clock::now();
    machine_.DosConsoleOut(0x07);
}

void Console::LineEnd() {
    int row = machine_.CursorRow();
    if (row >= 24) {
        machine_.Vram().ScrollUp(1, 24);
        machine_.SetCursor(24, 1);
        ++scrolls_;
    } else {
        machine_.SetCursor(row + 1, 1);
    }
}

void Console::Control(std::uint8_t code) {
    int row = machine_.CursorRow();
    int col = machine_.CursorCol();
    if (col > kColumns) col = kColumns;
    switch (code) {
        case 0x07: Beep(); break;
        case 0x09:
            do {
                Put(0x20, false);
            } while ((machine_.CursorCol() - 1) % 8 != 0 && machine_.CursorCol() <= kColumns);
            break;
        case 0x0A:
        case 0x0D: LineEnd(); break;
        case 0x0B: machine_.SetCursor(1, 1); break;
        case 0x0C:
            machine_.Vram().ClearRows(1, 24);
            machine_.SetCursor(1, 1);
            break;
        case 0x1C:
            if (col < kColumns) machine_.SetCursor(row, col + 1);
            else if (row < 24) machine_.SetCursor(row + 1, 1);
            else machine_.SetCursor(row, kColumns);
            break;
        case 0x1D:
            if (col > 1) machine_.SetCursor(row, col - 1);
            else if (row > 1) machine_.SetCursor(row - 1, kColumns);
            break;
        case 0x1E:
            if (row > 1) machine_.SetCursor(row - 1, col);
            break;
        case 0x1F:
            if (row < 24) machine_.SetCursor(row + 1, col);
            break;
    }
}

void Console::Put(std::uint16_t code, bool doubleByte) {
    int width = doubleByte ? 2 : 1;
    if (machine_.CursorCol() + width - 1 > kColumns) LineEnd();
    int row = machine_.CursorRow();
    int col = machine_.CursorCol();
    std::uint16_t attribute = TextAttribute(colorCode_);
    machine_.Vram().Set(row, col, code, attribute);
    if (doubleByte) machine_.Vram().Set(row, col + 1, code, attribute | machine::attr::RightHalf);
    machine_.SetCursor(row, col + width);
}

void Console::Write(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<std::uint8_t>(text[i]);
        if (IsLeadByte(b) && i + 1 < text.size()) {
            Put(static_cast<std::uint16_t>(b << 8 | static_cast<std::uint8_t>(text[i + 1])), true);
            ++i;
            continue;
        }
        switch (b) {
            case 0x07: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
            case 0x1C: case 0x1D: case 0x1E: case 0x1F:
                Control(b);
                break;
            case 0x7F: Put(0x20, false); break;
            default: Put(b, false); break;
        }
    }
}

}  // namespace kald
