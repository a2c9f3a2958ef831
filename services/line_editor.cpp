/*
 * Keeps a typed line and its echo in step: an edit changes the text and the byte position, then
 * Redraw writes the whole line again from its starting cell. Positions move by whole characters,
 * and the start row and shown end follow the screen as it scrolls.
 */
#include "services/line_editor.h"

#include "base/sjis.h"
#include "pc98/pc98.h"

namespace kald {

namespace {

// Rows and columns count from 1, cells from 0: row 2, column 1 is cell kColumns.
int CellOf(int row, int col) { return (row - 1) * kColumns + (col - 1); }

}  // namespace

LineEditor::LineEditor(pc98::Pc98& machine, Console& console, std::size_t longest)
    : pc98_(machine),
      console_(console),
      longest_(longest),
      startRow_(machine.CursorRow()),
      startCol_(machine.CursorCol()),
      shownEnd_(CellOf(startRow_, startCol_)) {}

// Walks from the start because a byte alone does not tell whether it is a trail byte. With a
// one-byte and then a two-byte character, 3 gives 1; 0 gives 0.
std::size_t LineEditor::CharBefore(std::size_t at) const {
    std::size_t i = 0, last = 0;
    while (i < at) {
        last = i;
        i += CharLength(text_, i);
    }
    return last;
}

void LineEditor::Left() {
    if (pos_ > 0) pos_ = CharBefore(pos_);
    Redraw();
}

void LineEditor::Right() {
    if (pos_ < text_.size()) pos_ += CharLength(text_, pos_);
    Redraw();
}

void LineEditor::Backspace() {
    if (pos_ > 0) {
        const std::size_t from = CharBefore(pos_);
        text_.erase(from, pos_ - from);
        pos_ = from;
    }
    Redraw();
}

void LineEditor::Delete() {
    if (pos_ < text_.size()) text_.erase(pos_, CharLength(text_, pos_));
    Redraw();
}

void LineEditor::Clear() {
    text_.clear();
    pos_ = 0;
    Redraw();
}

void LineEditor::ToEnd() {
    pos_ = text_.size();
    Redraw();
}

bool LineEditor::Insert(std::string_view piece) {
    // With a limit of 255, a two-byte character is refused at 254 bytes, never split.
    if (text_.size() + piece.size() > longest_) return false;
    text_.insert(pos_, piece);
    pos_ += piece.size();
    Redraw();
    return true;
}

void LineEditor::Redraw() {
    const unsigned long before = console_.Scrolls();
    pc98_.SetCursor(startRow_, startCol_);
    console_.Write(std::string_view(text_).substr(0, pos_));
    int row = pc98_.CursorRow();
    const int col = pc98_.CursorCol();
    console_.Write(std::string_view(text_).substr(pos_));
    const int end = CellOf(pc98_.CursorRow(), pc98_.CursorCol());
    const int scrolledBeforeBlanks = static_cast<int>(console_.Scrolls() - before);
    // The old end moves up with each scroll before it is compared. Unscrolled, an old end of 85
    // and a new one of 82 blank cells 82 to 84.
    for (int cell = end; cell < shownEnd_ - scrolledBeforeBlanks * kColumns; ++cell) console_.Write(" ");
    const int scrolled = static_cast<int>(console_.Scrolls() - before);
    shownEnd_ = end - (scrolled - scrolledBeforeBlanks) * kColumns;
    startRow_ -= scrolled;
    row -= scrolled;
    if (startRow_ < 1) startRow_ = 1;
    if (row < 1) row = 1;
    pc98_.SetCursor(row, col);
}

}  // namespace kald
