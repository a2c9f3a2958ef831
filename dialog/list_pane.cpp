/*
 * Keeps a current entry and a scroll position over a list, and draws the part in sight column by
 * column. MoveByKey, JumpToLetter and PressAt set cur_, even past the ends, and leave it to
 * KeepInSight to clamp it and scroll. Highlight notes the entry it drew in shown_, so a caller can
 * tell whether the current entry has moved since. New entries leave these indexes as they were, so
 * Home has to follow them.
 */
#include "dialog/list_pane.h"

#include <algorithm>

#include "base/scan_codes.h"
#include "dialog/columns.h"
#include "util/box.h"

namespace kald::dialog {

namespace {

constexpr int kNormal = 15;

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool NameBefore(const ListEntry& a, const ListEntry& b) {
    const std::size_t n = std::min(a.name.size(), b.name.size());
    for (std::size_t i = 0; i < n; ++i) {
        // As signed chars, double-byte lead bytes would be negative and sort before the ASCII
        // names.
        auto x = static_cast<unsigned char>(a.name[i]);
        auto y = static_cast<unsigned char>(b.name[i]);
        if (x != y) return x < y;
    }
    return a.name.size() < b.name.size();
}

void SortByName(std::vector<ListEntry>& list, int last) {
    // last is inclusive: -1 for an empty list, 0 for a single entry, and neither needs sorting.
    if (last < 1) return;
    std::stable_sort(list.begin(), list.begin() + last + 1, NameBefore);
}

const ListEntry* ListPane::Current() const {
    return cur_ >= 0 && cur_ <= Last() ? &entries_[static_cast<std::size_t>(cur_)] : nullptr;
}

void ListPane::Home() {
    cur_ = 0;
    first_ = 0;
    shown_ = 0;
}

void ListPane::Draw() {
    mouse_.MouseHide();
    console_.ConsoleSetColor(kNormal);
    util::DrawBox(console_, layout_.box);
    const int shownCount = layout_.rows * layout_.columns;
    for (int i = first_; i <= Last() && i < first_ + shownCount; ++i) DrawEntry(i, kNormal);
    if (Empty() && !notice_.empty()) {
        console_.ConsoleLocate(layout_.top, layout_.left);
        console_.ConsoleWriteLine(
            FitColumns(notice_, static_cast<std::size_t>(layout_.columns * layout_.entryWidth), false));
    }
    mouse_.MouseShow();
}

void ListPane::DrawEntry(int index, int colour) {
    const int offset = index - first_;
    // An index out of the list or out of sight draws nothing, so callers may pass a stale one.
    if (index < 0 || index > Last() || offset < 0 || offset >= layout_.rows * layout_.columns) return;
    const ListEntry& entry = entries_[static_cast<std::size_t>(index)];
    // Entries run down each column first: with 7 rows and width 14, offset 9 lands 2 rows down and
    // 14 columns right.
    console_.ConsoleLocate(layout_.top + offset % layout_.rows,
                           layout_.left + layout_.entryWidth * (offset / layout_.rows));
    mouse_.MouseHide();
    console_.ConsoleSetColor(colour);
    console_.ConsoleWriteGlyphsLine(FitColumns(entry.name, static_cast<std::size_t>(layout_.entryWidth), true));
    mouse_.MouseShow();
}

void ListPane::Highlight(int colour) {
    DrawEntry(cur_, colour);
    shown_ = cur_;
}

void ListPane::KeepInSight() {
    if (cur_ > Last()) cur_ = Last();
    else if (cur_ < 0) cur_ = 0;
    const int step = Step();
    const int inSight = layout_.rows * layout_.columns / step;
    const int unit = cur_ / step;
    const int firstUnit = first_ / step;
    if (unit < firstUnit) {
        first_ = unit * step;
        Draw();
    } else if (unit > firstUnit + inSight - 1) {
        // Puts the current unit last in sight: with 7 rows and 3 columns, entry 23 is in unit 3,
        // so first_ becomes 7 and entries 7 to 27 show.
        first_ = (unit - (inSight - 1)) * step;
        Draw();
    }
}

void ListPane::MoveByKey(int code) {
    switch (code) {
        case scan::Up: cur_ -= 1; break;
        case scan::Down: cur_ += 1; break;
        case scan::Left:
            if (layout_.columns > 1) cur_ -= layout_.rows;
            break;
        case scan::Right:
            if (layout_.columns > 1) cur_ += layout_.rows;
            break;
        default: break;
    }
    KeepInSight();
}

void ListPane::JumpToLetter(char letter) {
    // Host names keep their case; the key's legend is the upper-case letter, as DOS's names
    // were, so a name's first letter is compared in upper case.
    for (int i = cur_ + 1; !Empty(); ++i) {
        if (i > Last()) i = 0;
        // Back at the start after one full round, so the search ends with cur_ unchanged.
        if (i == cur_) break;
        const std::string& name = entries_[static_cast<std::size_t>(i)].name;
        if (!name.empty() && AsciiUpper(name[0]) == letter) {
            cur_ = i;
            break;
        }
    }
    KeepInSight();
}

void ListPane::PressAt(int row, int col) {
    // The sides are tested before the rows, so a press on a corner of the file list moves by a
    // column.
    const int right = layout_.left + layout_.columns * layout_.entryWidth;
    if (layout_.columns > 1 && col < layout_.left) cur_ -= layout_.rows;
    else if (layout_.columns > 1 && col >= right) cur_ += layout_.rows;
    else if (row < layout_.top) cur_ -= 1;
    else if (row >= layout_.top + layout_.rows) cur_ += 1;
    else {
        const int column = layout_.columns > 1 ? (col - layout_.left) / layout_.entryWidth : 0;
        // A cell below the last name of a short column gives an index past the end, which
        // KeepInSight brings back to the last entry.
        cur_ = first_ + column * layout_.rows + row - layout_.top;
    }
    KeepInSight();
}

bool ListPane::Contains(int row, int col) const {
    return util::PointInRect(static_cast<std::int16_t>(col), static_cast<std::int16_t>(row), layout_.box) != 0;
}

}  // namespace kald::dialog
