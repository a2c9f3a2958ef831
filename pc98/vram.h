#pragma once
// The text VRAM: the one truth of what the screen shows. 80 x 25 cells, each a character
// word and an attribute word, as the program's screen save and restore copy them.

#include <array>
#include <cstdint>

#include "base/screen.h"

namespace kald::pc98 {

using kald::kColumns;
using kald::kRows;
using kald::kWindowRows;

// Attribute byte bits (the low byte of an attribute word).
namespace attr {
inline constexpr std::uint8_t Visible = 0x01;
inline constexpr std::uint8_t Blink = 0x02;
inline constexpr std::uint8_t Reverse = 0x04;
inline constexpr std::uint8_t Blue = 0x20;
inline constexpr std::uint8_t Red = 0x40;
inline constexpr std::uint8_t Green = 0x80;
inline constexpr std::uint8_t White = 0xE1;  // the blank cell's attribute
// In the attribute word's high byte: this cell is the right half of a double-byte character.
inline constexpr std::uint16_t RightHalf = 0x0100;
}  // namespace attr

// Character words: a single-byte code in the low byte (high byte 0); a double-byte
// character holds its Shift-JIS code (lead << 8 | trail) in both of its cells.
//
// The window's rows are kept in a ring, so that scrolling it moves no cell: a reception that
// scrolls the screen twice for every block it shows would otherwise copy the whole window
// for every few bytes it receives. Row r of the window lives in slot (r - 1 + top) mod 24;
// row 25 keeps the last slot. Callers see rows and offsets as the program does.
class TextVram {
public:
    TextVram() { Fill(0x20, attr::White); }

    static constexpr int Index(int row, int col) { return (row - 1) * kColumns + (col - 1); }

    std::uint16_t Code(int row, int col) const { return code_[At(row, col)]; }
    std::uint16_t Attr(int row, int col) const { return attr_[At(row, col)]; }
    void Set(int row, int col, std::uint16_t code, std::uint16_t attribute) {
        const int at = At(row, col);
        code_[at] = code;
        attr_[at] = attribute;
        Touch(row);
    }
    // Single-byte codes into the cells of one row from col on, all with one attribute.
    void SetRun(int row, int col, const std::uint8_t* codes, int n, std::uint16_t attribute) {
        const int at = At(row, col);
        for (int i = 0; i < n; ++i) {
            code_[at + i] = codes[i];
            attr_[at + i] = attribute;
        }
        Touch(row);
    }
    // Word access by plane offset, as the screen save and restore see the planes.
    std::uint16_t& CodeWord(int index) {
        Touch(index / kColumns + 1);
        return code_[AtIndex(index)];
    }
    std::uint16_t& AttrWord(int index) {
        Touch(index / kColumns + 1);
        return attr_[AtIndex(index)];
    }
    std::uint16_t CodeWord(int index) const { return code_[AtIndex(index)]; }
    std::uint16_t AttrWord(int index) const { return attr_[AtIndex(index)]; }

    void Fill(std::uint16_t code, std::uint16_t attribute) {
        code_.fill(code);
        attr_.fill(attribute);
        TouchRows(1, kRows);
    }
    void ClearRows(int first, int last);       // spaces with attribute E1h
    void ScrollUp(int first, int last);        // rows first+1..last move up, last becomes blank

    // Changes whenever anything is written; the renderer compares it. A row's own changes
    // when its cells do: a row that only moved up with a scroll keeps its own, and Scrolls()
    // says how far the window has moved, so that a renderer can move what it drew instead of
    // drawing it again.
    std::uint64_t Generation() const { return generation_; }
    std::uint64_t RowGeneration(int row) const { return slotGeneration_[Slot(row)]; }
    std::uint64_t Scrolls() const { return scrolls_; }

private:
    int Slot(int row) const {
        if (row > kWindowRows) return row - 1;
        int slot = row - 1 + top_;
        return slot >= kWindowRows ? slot - kWindowRows : slot;
    }
    int At(int row, int col) const { return Slot(row) * kColumns + (col - 1); }
    int AtIndex(int index) const { return Slot(index / kColumns + 1) * kColumns + index % kColumns; }
    void Touch(int row) { slotGeneration_[Slot(row)] = ++generation_; }
    void TouchRows(int first, int last) {
        ++generation_;
        for (int r = first; r <= last; ++r) slotGeneration_[Slot(r)] = generation_;
    }

    std::array<std::uint16_t, kColumns * kRows> code_{};
    std::array<std::uint16_t, kColumns * kRows> attr_{};
    int top_ = 0;  // the slot of the window's first row
    std::uint64_t generation_ = 0;
    std::uint64_t scrolls_ = 0;  // how often the whole window has scrolled
    std::array<std::uint64_t, kRows> slotGeneration_{};
};

}  // namespace kald::pc98
