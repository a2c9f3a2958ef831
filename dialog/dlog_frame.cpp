/*
 * Draws the frame and the button pair the dialogs share, and turns mouse positions into text cells
 * and button hits. DlogOpen saves the screen under dlogRect before it draws the box over it, and
 * DlogClose restores from the same rectangle and buffer, so the two calls go in pairs.
 * DlogSetButtons sets the position that both the drawing and ButtonAt read.
 */
#include "dialog/dlog_mgr.h"

#include "base/sjis.h"
#include "util/box.h"
#include "util/screen_save.h"

namespace kald::dialog {

namespace {

constexpr int kNormalLook = 15;
constexpr int kPressedLook = 14;
constexpr int kBracketColour = 14;
constexpr int kClosedColour = 7;

}  // namespace

void DlogMgr::DlogInit() {
    keys_.InitKeyTable();
    mouse_.MouseReset();
    mouse_.MouseSetMode();
    mouse_.MouseShow();
    buttonRow = -1;
}

void DlogMgr::DrawConfirmButton(int colour) {
    mouse_.MouseHide();
    console_.ConsoleLocate(buttonRow, buttonCol);
    console_.ConsoleSetColor(kBracketColour);
    console_.ConsoleWrite("<");
    console_.ConsoleSetColor(colour);
    console_.ConsoleWrite(SJ(" 確認 "));
    console_.ConsoleSetColor(kBracketColour);
    console_.ConsoleWriteLine(">");
    mouse_.MouseShow();
}

void DlogMgr::DrawCancelButton(int colour) {
    mouse_.MouseHide();
    console_.ConsoleLocate(buttonRow, buttonCol + 10);
    console_.ConsoleSetColor(colour);
    console_.ConsoleWriteLine(SJ("< 取消 >"));
    mouse_.MouseShow();
}

std::int16_t DlogMgr::ButtonAt(std::int16_t row, std::int16_t col) const {
    if (row != buttonRow) return kNoButton;
    // Both ends count: with buttonCol 50, columns 50 to 57 confirm and 60 to 67 cancel, while 58
    // and 59 hit nothing.
    if (buttonCol <= col && col <= buttonCol + 7) return kConfirmButton;
    if (buttonCol + 10 <= col && col <= buttonCol + 17) return kCancelButton;
    return kNoButton;
}

void DlogMgr::DlogSetButtons(std::int16_t col, std::int16_t row) {
    buttonCol = col;
    buttonRow = row;
    DlogButtonTrack(-1, -1);
}

std::int16_t DlogMgr::DlogButtonTrack(std::int16_t col, std::int16_t) {
    if (col < 0) {
        DrawConfirmButton(kNormalLook);
        DrawCancelButton(kNormalLook);
        return kNoButton;
    }
    std::int16_t previous = kNoButton;
    std::int16_t hit = kNoButton;
    std::int16_t row = 0, left = 0, right = 0;
    do {
        // The col passed in only chose this branch; the pointer's cell replaces it before the
        // first test.
        DlogMouseCell(row, col, left, right);
        hit = ButtonAt(row, col);
        // Redrawn only on a change; dragging off both buttons restores their normal look, and a
        // release there returns kNoButton.
        if (hit != previous) {
            DrawConfirmButton(kNormalLook);
            DrawCancelButton(kNormalLook);
            if (hit == kConfirmButton) DrawConfirmButton(kPressedLook);
            if (hit == kCancelButton) DrawCancelButton(kPressedLook);
        }
        previous = hit;
    } while (left);
    return hit;
}

void DlogMgr::DlogMouseCell(std::int16_t& row, std::int16_t& col, std::int16_t& left, std::int16_t& right) {
    std::int16_t y = 0, x = 0;
    mouse_.MouseGetState(y, x, left, right);
    // The mouse counts from 0 in cells of 8 by 16, the screen from 1: x = 400 gives column 51.
    col = static_cast<std::int16_t>(x / 8 + 1);
    row = static_cast<std::int16_t>(y / 16 + 1);
}

void DlogMgr::DlogOpen(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) {
    // The matching show is the caller's: DlogFileSelect shows the pointer once its lists are
    // drawn.
    mouse_.MouseHide();
    util::SetRect(dlogRect, left, top, right, bottom);
    saveBuffer.assign(static_cast<std::size_t>(util::ScreenSaveSize(dlogRect) + 1), 0);
    util::ScreenSave(memory_, dlogRect, saveBuffer);
    console_.ConsoleSetColor(kNormalLook);
    util::DrawBox(console_, dlogRect);
}

void DlogMgr::DlogClose() {
    mouse_.MouseHide();
    util::ScreenRestore(memory_, dlogRect, saveBuffer);
    mouse_.MouseShow();
    saveBuffer = {};
    console_.ConsoleSetColor(kClosedColour);
}

}  // namespace kald::dialog
