/*
 * Turns buffered key presses into strings for the program, one polled key or a whole edited line.
 * KeyReadNoWait runs TakeKey inside a boundary step, while LineEntry makes one step of the loop in
 * Entry: ReadLine feeds presses to a LineEditor until RETURN, then LineItem accepts the text or
 * has it typed again. Both ways drain the same key buffer, in which a double-byte character takes
 * two presses, so its halves have to be taken together.
 */
#include "services/keyboard.h"

#include "base/scan_codes.h"
#include "base/sjis.h"
#include "services/await.h"
#include "services/line_editor.h"
#include "pc98/keymap.h"
#include "pc98/pc98.h"

namespace kald {

namespace {

// The two-byte code after 00h of a function, cursor or editing key; 0 for none.
std::uint8_t SpecialCode(const pc98::KeyPress& key) {
    std::uint8_t s = key.Scan();
    bool shifted = key.shift & pc98::shift::Shift;
    // The codes count on from F1: the third key gives 3Bh + 2 = 3Dh, or 54h + 2 = 56h with SHIFT.
    // The keys in the switch below ignore SHIFT.
    if (s >= scan::F1 && s < scan::F1 + 10)
        return static_cast<std::uint8_t>((shifted ? 0x54 : 0x3B) + (s - scan::F1));
    switch (s) {
        case scan::Up: return 0x48;
        case scan::Left: return 0x4B;
        case scan::Right: return 0x4D;
        case scan::Down: return 0x50;
        case scan::HomeClr: return 0x47;
        case scan::Help: return 0x4F;
        case scan::RollUp: return 0x51;
        case scan::RollDown: return 0x49;
        case scan::Ins: return 0x52;
        case scan::Del: return 0x53;
        default: return 0;
    }
}

bool IsSilentKey(const pc98::KeyPress& key) {
    // Keys that give the program no character at all.
    return key.Scan() == scan::Xfer;
}

}  // namespace

std::optional<std::string> Keyboard::TakeKey() {
    auto key = pc98_.Keys().Pop();
    if (!key) return std::nullopt;
    // The braces build two characters, NUL first; in parentheses the NUL would be a repeat count
    // of 0 and the string empty.
    if (std::uint8_t code = SpecialCode(*key)) return std::string{'\0', static_cast<char>(code)};
    if (IsSilentKey(*key)) return std::string{};
    std::string text(1, static_cast<char>(key->Char()));
    // Only a press without a scan code can begin a double-byte character. A lead byte whose trail
    // is not buffered goes out alone.
    if (IsLeadByte(key->Char()) && key->Scan() == scan::None) {
        if (auto trail = pc98_.Keys().Pop()) text += static_cast<char>(trail->Char());
    }
    return text;
}

std::string Keyboard::KeyReadNoWait(const Site&) {
    std::string key = boundary_.Step([&] {
        pc98::KeyBuffer& keys = pc98_.Keys();
        if (keys.Empty()) {
            pc98::WaitFor what;
            what.ready = [&] { return !keys.Empty(); };
            what.activity = true;
            Await(pc98_, what);
        }
        return TakeKey().value_or(std::string{});
    });
    // The poll does not act on the STOP key's break, and nothing else shall later: a break
    // counts only while the line entry or the line itself waits.
    pc98_.ClearBreakRequest();
    return key;
}

pc98::KeyPress Keyboard::WaitKey() {
    pc98::KeyBuffer& keys = pc98_.Keys();
    pc98::WaitFor what;
    what.ready = [&] { return !keys.Empty(); };
    what.stopKey = true;
    Await(pc98_, what);
    // Pop is dereferenced unchecked, so the wait may come back only once the buffer holds a key.
    return *keys.Pop();
}

// A,B is refused, the same text in double quotes gives A,B, and an empty line gives an empty item.
// A quote that is never closed takes the rest of the line, trailing spaces included.
std::optional<std::string> Keyboard::LineItem(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    std::string item;
    if (i < line.size() && line[i] == '"') {
        std::size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) return std::string(line.substr(i + 1));
        item = std::string(line.substr(i + 1, close - i - 1));
        i = close + 1;
        while (i < line.size() && line[i] == ' ') ++i;
        if (i < line.size()) return std::nullopt;
        return item;
    }
    // A comma only separates items where it is a character of its own, never a trail byte.
    std::size_t end = i;
    while (end < line.size() && line[end] != ',') end += CharLength(line, end);
    if (end < line.size()) return std::nullopt;
    item = std::string(line.substr(i, std::min(end, line.size()) - i));
    while (!item.empty() && item.back() == ' ') item.pop_back();
    return item;
}

std::string Keyboard::ReadLine() {
    LineEditor line(pc98_, console_, kLongestLine);
    for (;;) {
        pc98::KeyPress key = WaitKey();
        std::uint8_t c = key.Char();
        switch (key.Scan()) {
            case scan::Return:
                // The cursor must stand behind the text before the row is ended, or later output
                // would run over the part of a wrapped line that follows the edit position.
                line.ToEnd();
                console_.LineEnd();
                return line.Text();
            case scan::Left: line.Left(); continue;
            case scan::Right: line.Right(); continue;
            case scan::Bs: line.Backspace(); continue;
            case scan::Del: line.Delete(); continue;
            case scan::HomeClr: line.Clear(); continue;
            default: break;
        }
        if (SpecialCode(key) || c == 0x1B || IsSilentKey(key)) continue;
        if (c < 0x20 && key.Scan() != scan::None) continue;
        std::string piece(1, static_cast<char>(c));
        if (IsLeadByte(c) && key.Scan() == scan::None) {
            // Waiting for the trail byte lets both bytes go in with one Insert, so the editor
            // never holds half a character.
            pc98::KeyPress trail = WaitKey();
            piece += static_cast<char>(trail.Char());
        }
        if (!line.Insert(piece)) console_.Beep();
    }
}

std::string Keyboard::LineEntry(const Site&) {
    return boundary_.Step([&] { return Entry(); });
}

std::string Keyboard::Entry() {
    for (;;) {
        std::string line = ReadLine();
        if (auto item = LineItem(line)) return *item;
        // RETURN has already ended the typed row: the notice takes the next one.
        console_.Write(SJ("再入力してください"));
        console_.LineEnd();
    }
}

}  // namespace kald
