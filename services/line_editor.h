#pragma once
// The typed line of the line entry as it is edited in place on the screen: the text, the edit
// position on a character boundary, and the echo drawn again from where the line began after
// each change, however it has wrapped or scrolled.

#include <cstddef>
#include <string>
#include <string_view>

#include "services/console.h"

namespace kald {

namespace pc98 {
class Pc98;
}

class LineEditor {
public:
    // The line begins at the cursor; it holds at most `longest` bytes.
    LineEditor(pc98::Pc98& machine, Console& console, std::size_t longest);

    // Each edit draws the line again and puts the cursor at the edit position.
    void Left();
    void Right();
    void Backspace();
    void Delete();
    void Clear();
    // The edit position to the end of the text, as RETURN leaves it.
    void ToEnd();
    // Inserts a character at the edit position; false (and nothing changes) when the line
    // would grow past its longest.
    bool Insert(std::string_view piece);

    const std::string& Text() const { return text_; }

private:
    std::size_t CharBefore(std::size_t at) const;
    void Redraw();

    pc98::Pc98& pc98_;
    Console& console_;
    std::size_t longest_;
    std::string text_;
    std::size_t pos_ = 0;  // a byte offset on a character boundary
    int startRow_;
    int startCol_;
    // Where the text shown last ended, as a cell count from the top left: a shorter text
    // blanks the cells up to there. Counting cells rather than bytes also clears a
    // double-byte character that had wrapped to the next row and left column 80 as it was.
    int shownEnd_;
};

}  // namespace kald
