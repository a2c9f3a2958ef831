#include "platform/keyboard.h"

#include "base/sjis.h"
#include "platform/await.h"
#include "platform/machine/keymap.h"
#include "platform/machine/machine.h"

namespace kald {

namespace {

// The two-byte code after 00h of a function, cursor or editing key; 0 for none.
std::uint8_t SpecialCode(const machine::KeyPress& key) {
    std::uint8_t s = key.Scan();
    bool shifted = key.shift & machine::shift::Shift;
    if (s >= machine::scan::F1 && s < machine::scan::F1 + 10)
        return static_cast<std::uint8_t>((shifted ? 0x54 : 0x3B) + (s - machine::scan::F1));
    switch (s) {
        case machine::scan::Up: return 0x48;
        case machine::scan::Left: return 0x4B;
        case machine::scan::Right: return 0x4D;
        case machine::scan::Down: return 0x50;
        case machine::scan::HomeClr: return 0x47;
        case machine::scan::Help: return 0x4F;
        case machine::scan::RollUp: return 0x51;
        case machine::scan::RollDown: return 0x49;
        case machine::scan::Ins: return 0x52;
        case machine::scan::Del: return 0x53;
        default: return 0;
    }
}

bool IsSilentKey(const machine::KeyPress& key) {
    // Keys that give the program no character at all.
    return key.Scan() == machine::scan::Xfer;
}

}  // namespace

std::optional<std::string> Keyboard::TakeKey() {
    auto key = machine_.Keys().Pop();
    if (!key) return std::nullopt;
    if (std::uint8_t code = SpecialCode(*key)) return std::string{'\0', static_cast<char>(code)};
    if (IsSilentKey(*key)) return std::string{};
    std::string text(1, static_cast<char>(key->Char()));
    if (IsLeadByte(key->Char()) && key->Scan() == machine::scan::None) {
        if (auto trail = machine_.Keys().Pop()) text += static_cast<char>(trail->Char());
    }
    return text;
}

std::string Keyboard::KeyReadNoWait(const Site&) {
    std::string key = boundary_.Step([&] {
        machine::KeyBuffer& keys = machine_.Keys();
        // With the buffer empty there is one Await before the take. If it ends without a key, the
        // program gets an empty string, the same as for a silent key.
        if (keys.Empty()) {
            machine::WaitFor what;
            what.ready = [&] { return !keys.Empty(); };
            what.activity = true;
            Await(machine_, what);
        }
        return TakeKey().value_or(std::string{});
    });
    // The poll does not act on the STOP key's break, and nothing else shall later: a break
    // counts only while the line entry or the line itself waits.
    machine_.ClearBreakRequest();
    return key;
}

machine::KeyPress Keyboard::WaitKey() {
    machine::KeyBuffer& keys = machine_.Keys();
    machine::WaitFor what;
    what.ready = [&] { return !keys.Empty(); };
    what.stopKey = true;
    Await(machine_, what);
    // Pop is dereferenced unchecked, so Await must not return normally here while the buffer is
    // empty.
    return *keys.Pop();
}

// Gives the single item on the line, or nullopt when there is more than one. An item in quotes
// keeps its commas and spaces: "A, B" is one item, while A,B without quotes is refused. An empty
// line is an empty item, not an error.
std::optional<std::string> Keyboard::LineItem(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    std::string item;
    if (i < line.size() && line[i] == '"') {
        std::size_t close = line.find('"', i + 1);
        // Without a closing quote the rest of the line is the item, trailing spaces included.
        if (close == std::string_view::npos) return std::string(line.substr(i + 1));
        item = std::string(line.substr(i + 1, close - i - 1));
        i = close + 1;
        while (i < line.size() && line[i] == ' ') ++i;
        // Only spaces may follow the closing quote; a comma or other text there refuses the line.
        if (i < line.size()) return std::nullopt;
        return item;
    }
    // A comma only separates items where it is a character of its own, never a trail byte.
    std::size_t end = i;
    while (end < line.size() && line[end] != ',') end += CharLength(line, end);
    if (end < line.size()) return std::nullopt;
    // min guards against a lone lead byte at the end, where a step of two would carry end past the
    // line. Trailing spaces can then be removed bytewise, as 20h is never a trail byte.
    item = std::string(line.substr(i, std::min(end, line.size()) - i));
    while (!item.empty() && item.back() == ' ') item.pop_back();
    return item;
}

std::string Keyboard::ReadLine() {
    std::string text;
    std::size_t pos = 0;  // edit position, a byte offset on a character boundary
    int startRow = machine_.CursorRow();
    int startCol = machine_.CursorCol();
    // Where the text shown last ended, as a cell count from the top left: a shorter text
    // blanks the cells up to there. Counting cells rather than bytes also clears a
    // double-byte character that had wrapped to the next row and left column 80 as it was.
    auto cellOf = [](int row, int col) { return (row - 1) * kColumns + (col - 1); };
    int shownEnd = cellOf(startRow, startCol);

    auto charBefore = [&](std::size_t at) {
        std::size_t i = 0, last = 0;
        while (i < at) {
            last = i;
            i += CharLength(text, i);
        }
        return last;
    };
    auto charLength = [&](std::size_t at) {
        return CharLength(text, at);
    };
    // Redraws the line from its start, blanks what a shorter text left behind, and puts the
    // cursor at the edit position.
    auto redraw = [&] {
        unsigned long before = console_.Scrolls();
        machine_.SetCursor(startRow, startCol);
        console_.Write(text.substr(0, pos));
        int row = machine_.CursorRow(), col = machine_.CursorCol();
        console_.Write(text.substr(pos));
        const int end = cellOf(machine_.CursorRow(), machine_.CursorCol());
        const int scrolledBeforeBlanks = static_cast<int>(console_.Scrolls() - before);
        for (int cell = end; cell < shownEnd - scrolledBeforeBlanks * kColumns; ++cell) console_.Write(" ");
        int scrolled = static_cast<int>(console_.Scrolls() - before);
        shownEnd = end - (scrolled - scrolledBeforeBlanks) * kColumns;
        startRow -= scrolled;
        row -= scrolled;
        if (startRow < 1) startRow = 1;
        if (row < 1) row = 1;
        machine_.SetCursor(row, col);
    };

    for (;;) {
        machine::KeyPress key = WaitKey();
        std::uint8_t c = key.Char();
        switch (key.Scan()) {
            case machine::scan::Return:
                pos = text.size();
                redraw();
                console_.LineEnd();
                return text;
            case machine::scan::Left:
                if (pos > 0) pos = charBefore(pos);
                redraw();
                continue;
            case machine::scan::Right:
                if (pos < text.size()) pos += charLength(pos);
                redraw();
                continue;
            case machine::scan::Bs:
                if (pos > 0) {
                    std::size_t from = charBefore(pos);
                    text.erase(from, pos - from);
                    pos = from;
                }
                redraw();
                continue;
            case machine::scan::Del:
                if (pos < text.size()) text.erase(pos, charLength(pos));
                redraw();
                continue;
            case machine::scan::HomeClr:
                text.clear();
                pos = 0;
                redraw();
                continue;
            default:
                break;
        }
        if (SpecialCode(key) || c == 0x1B || IsSilentKey(key)) continue;
        if (c < 0x20 && key.Scan() != machine::scan::None) continue;
        std::string piece(1, static_cast<char>(c));
        if (IsLeadByte(c) && key.Scan() == machine::scan::None) {
            machine::KeyPress trail = WaitKey();
            piece += static_cast<char>(trail.Char());
        }
        if (text.size() + piece.size() > kLongestLine) {
            console_.Beep();
            continue;
        }
        text.insert(pos, piece);
        pos += piece.size();
        redraw();
    }
}

std::string Keyboard::LineEntry(const Site&) {
    // One step covers the whole entry, including the notices and every repeated line.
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
