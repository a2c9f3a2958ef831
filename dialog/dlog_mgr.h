#pragma once
// The dialog manager: modal boxes over the text screen with a confirm and a cancel button,
// answered from the keyboard and the mouse, and the file selection dialog built from them.
// The program keeps one for its whole run, so the dialog opens where it was last left.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dialog/list_pane.h"
#include "mouse/mouse.h"
#include "services/console.h"
#include "services/errors.h"
#include "services/files.h"
#include "services/interrupt.h"
#include "services/memory.h"
#include "services/reasons.h"
#include "util/dos_dir.h"
#include "util/key_scan.h"
#include "util/rect.h"

namespace kald::dialog {

// What a press of the button pair was released on.
inline constexpr std::int16_t kNoButton = 0;
inline constexpr std::int16_t kConfirmButton = 1;
inline constexpr std::int16_t kCancelButton = 2;

class DlogMgr {
public:
    DlogMgr(Console& console, Memory& memory, Files& files, const ErrorMechanism& errors, mouse::Mouse& mouse,
            const InterruptDoor& door, Reasons& reasons)
        : console_(console), memory_(memory), files_(files), mouse_(mouse), reasons_(reasons),
          dos_(memory, errors, door), keys_(door) {}

    // Before any dialog: the key legend table, the mouse reset and its text cursor (which
    // clears the screen), the pointer shown, and no button pair on the screen. Without a
    // mouse driver it raises 68.
    void DlogInit();

    // Places the pair with the confirm button's "<" at (row, col) and draws it.
    void DlogSetButtons(std::int16_t col, std::int16_t row);
    // col < 0: draws both buttons in their normal look and returns kNoButton. Otherwise (the
    // caller saw the left button pressed on the pair's row) follows the mouse, the button
    // under the pointer looking pressed, until the left button is released, and returns the
    // button it was released on.
    std::int16_t DlogButtonTrack(std::int16_t col, std::int16_t row);
    // The text cell under the pointer and the two buttons (-1 while pressed).
    void DlogMouseCell(std::int16_t& row, std::int16_t& col, std::int16_t& left, std::int16_t& right);

    // Lets the user choose one file by browsing drives and directories; returns its full path
    // (browsePath and the name), or "" when the user cancels. The screen under the dialog
    // comes back, and so does the current directory of the drive that was current.
    std::string DlogFileSelect(std::string_view pattern, std::string_view title);
    // Rebuilds both lists for path (in the form of browsePath). A list holds at most
    // kListRoom names, the first by name; its last entry then says how many more there are,
    // and the end of the run tells of them. A directory that DOS refuses to list shows ".."
    // and the drives, and says so.
    void DlogReadDir(std::string_view path, std::string_view pattern);

    static constexpr std::size_t kListRoom = 32767;

private:
    // The frame every dialog opens and closes with.
    void DlogOpen(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom);
    void DlogClose();
    void DrawConfirmButton(int colour);
    void DrawCancelButton(int colour);
    std::int16_t ButtonAt(std::int16_t row, std::int16_t col) const;

    // The file selection dialog's pieces.
    void ReadAndDraw(std::string_view pattern);
    void DrawSelection();
    std::string SelectionText() const;
    // A press of the left button on the dialog; the key word to act on as if typed (RETURN
    // for a double click or the confirm button, ESC for the cancel button), or 0.
    std::uint16_t HandlePress(std::int16_t row, std::int16_t col);
    // Follows the mouse in one list while the button is held.
    std::uint16_t TrackInList(std::int16_t focus);
    void EnterDirEntry(std::string_view pattern);
    void MoveInList(int code);
    std::string Finish(std::string result);

    Console& console_;
    Memory& memory_;
    Files& files_;
    mouse::Mouse& mouse_;
    Reasons& reasons_;
    util::DosDir dos_;
    util::KeyScan keys_;

    // The button pair; buttonRow = -1 while no pair has been placed since DlogInit.
    std::int16_t buttonRow = -1;
    std::int16_t buttonCol = 0;

    // The open dialog's rectangle and the screen under it.
    util::Rect dlogRect;
    std::vector<std::uint16_t> saveBuffer;

    // The file selection dialog: what it shows, kept between calls.
    std::string browsePath;
    ListPane filePane{console_, mouse_,
                      {.box = {.top = 11, .left = 5, .bottom = 19, .right = 50},
                       .top = 12, .left = 7, .rows = 7, .columns = 3, .entryWidth = 14}};
    ListPane dirPane{console_, mouse_,
                     {.box = {.top = 11, .left = 51, .bottom = 19, .right = 68},
                      .top = 12, .left = 53, .rows = 7, .columns = 1, .entryWidth = 14}};

    // State of one call.
    std::string startDir;
    std::int16_t focusList = 0;
    std::int16_t clickCount = 200;
    // The list the last press was on (0 files, 1 directories), or kNoList.
    static constexpr std::int16_t kNoList = -1;
    std::int16_t lastPress = kNoList;
};

}  // namespace kald::dialog
