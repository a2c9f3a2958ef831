#pragma once
// One list of the file selection dialog in its box: its entries, the current one, the part
// of it shown, and how keys and the mouse move in it. The file list (seven rows, three
// columns shown, scrolled by a column) and the directory list (seven rows, one column,
// scrolled by a row) are both one of these.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mouse/mouse.h"
#include "services/console.h"
#include "util/rect.h"

namespace kald::dialog {

// What an entry stands for. A host directory may be named like a drive entry ("[-Q-]"): the
// kind, never the text, tells the two apart.
enum class EntryKind : std::uint8_t {
    File,
    Directory,
    Drive,
    More,  // the last entry of a list that had more names than it can hold
};

struct ListEntry {
    std::string name;  // as shown, in Shift-JIS
    EntryKind kind = EntryKind::File;
};

// Byte by byte as unsigned values; a proper prefix is the smaller.
bool NameBefore(const ListEntry& a, const ListEntry& b);

// Sorts entries 0..last by name, byte by byte as unsigned values, a name before every name
// it begins; entries of the same name keep their order.
void SortByName(std::vector<ListEntry>& list, int last);

class ListPane {
public:
    struct Layout {
        util::Rect box;     // the frame
        int top = 0;        // the first entry's row and column
        int left = 0;
        int rows = 0;       // entries to a column
        int columns = 0;    // columns shown at a time
        int entryWidth = 0;
    };

    ListPane(Console& console, mouse::Mouse& mouse, const Layout& layout)
        : console_(console), mouse_(mouse), layout_(layout) {}

    void SetEntries(std::vector<ListEntry> entries) { entries_ = std::move(entries); }
    // Shown in the box while the list is empty.
    void SetNotice(std::string notice) { notice_ = std::move(notice); }
    const std::vector<ListEntry>& Entries() const { return entries_; }
    int Last() const { return static_cast<int>(entries_.size()) - 1; }
    bool Empty() const { return entries_.empty(); }
    // The current entry; null in an empty list.
    const ListEntry* Current() const;

    // The first entry current and shown at the top.
    void Home();
    // The frame and the entries shown, in the normal look.
    void Draw();
    void DrawEntry(int index, int colour);
    void DrawCurrent(int colour) { DrawEntry(cur_, colour); }
    // Draws the current entry in the colour and keeps it as the one highlighted; Unhighlight
    // draws that one again in the colour given.
    void Highlight(int colour);
    void Unhighlight(int colour) { DrawEntry(shown_, colour); }
    bool CurrentShown() const { return cur_ == shown_; }

    // The cursor keys (left and right only where more than one column is shown); the entry
    // stays in the list and in sight, whatever the key.
    void MoveByKey(int code);
    // Jumps to the next entry after the current one, round the end, whose name begins with
    // the letter (compared in upper case); nothing when none does.
    void JumpToLetter(char letter);
    // A press at the cell: on an entry it becomes current; on or beyond the frame above or
    // below (or, with columns, left or right) the current entry moves on by one step.
    void PressAt(int row, int col);
    bool Contains(int row, int col) const;

private:
    void KeepInSight();
    int Step() const { return layout_.columns > 1 ? layout_.rows : 1; }

    Console& console_;
    mouse::Mouse& mouse_;
    Layout layout_;
    std::vector<ListEntry> entries_;
    std::string notice_;
    int cur_ = 0;
    int first_ = 0;  // the first entry shown, a multiple of Step()
    int shown_ = 0;  // the entry highlighted last
};

}  // namespace kald::dialog
