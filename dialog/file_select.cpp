#include "dialog/dlog_mgr.h"

#include "base/poll_pass.h"
#include "base/scan_codes.h"
#include "base/sjis.h"
#include "dialog/columns.h"
#include "util/box.h"

namespace kald::dialog {

namespace {

constexpr int kNormal = 15;
constexpr int kHighlight = 7;

// The key words a press stands in for.
constexpr std::uint16_t kReturnKey = 0x1C0D;
constexpr std::uint16_t kEscKey = 0x001B;

// Passes of the input loop after a release within which a second press is a double click.
constexpr auto kClickWindow = static_cast<std::int16_t>(kDoubleClickTime / kPollPass);

constexpr int kLineWidth = 60;

bool IsArrow(int code) { return code == scan::Up || code == scan::Down || code == scan::Left || code == scan::Right; }

}  // namespace

std::string DlogMgr::SelectionText() const {
    const ListEntry* entry = (focusList == 0 ? filePane : dirPane).Current();
    if (entry && entry->kind == EntryKind::More) return SJ("一覧に出せるのは名前順に先頭の32767件までです");
    if (focusList == 0) return browsePath + (entry ? entry->name : std::string());
    if (!entry) return browsePath;
    if (entry->kind == EntryKind::Drive) return entry->name.substr(2, 1) + ":";
    return browsePath + entry->name + "\\";
}

void DlogMgr::DrawSelection() {
    mouse_.MouseHide();
    console_.ConsoleSetColor(kNormal);
    console_.ConsoleLocate(9, 7);
    console_.ConsoleWriteGlyphsLine(FitColumns(SelectionText(), kLineWidth, true));
    if (focusList == 0) {
        dirPane.DrawCurrent(kNormal);
        filePane.Highlight(kHighlight);
    } else {
        filePane.DrawCurrent(kNormal);
        dirPane.Highlight(kHighlight);
    }
    mouse_.MouseShow();
}

void DlogMgr::ReadAndDraw(std::string_view pattern) {
    DlogReadDir(browsePath, pattern);
    filePane.Home();
    dirPane.Home();
    filePane.Draw();
    dirPane.Draw();
}

void DlogMgr::MoveInList(int code) {
    ListPane& pane = focusList == 0 ? filePane : dirPane;
    const std::string legend = keys_.ScanToChar(static_cast<std::int16_t>(code));
    // A key whose legend is a control code (ESC, TAB, RETURN, the arrows) jumps to no name,
    // whatever a host's names begin with.
    if (!IsArrow(code) && !legend.empty() && static_cast<unsigned char>(legend[0]) >= 0x20) {
        pane.JumpToLetter(legend[0]);
    } else {
        pane.MoveByKey(code);
    }
}

void DlogMgr::EnterDirEntry(std::string_view pattern) {
    const ListEntry* current = dirPane.Current();
    if (!current) return;
    if (current->kind == EntryKind::More) {
        console_.ConsoleBeep();
        return;
    }
    const ListEntry entry = *current;
    if (entry.kind == EntryKind::Drive) {
        // "X:." makes DOS check the drive and changes nothing; the drive shows its own
        // current directory, which need not be its root.
        files_.ChangeDir(entry.name.substr(2, 1) + ":.");
        browsePath = dos_.GetCurDir(static_cast<std::int16_t>(entry.name[2] - 'A'));
    } else {
        browsePath += entry.name;
        if (entry.name == "..") {
            // DOS resolves the parent; that drive's current directory becomes it.
            files_.ChangeDir(browsePath);
            browsePath = dos_.GetCurDir(static_cast<std::int16_t>(browsePath[0] - 'A'));
        } else if (browsePath.size() > 3) {
            browsePath += "\\";
        }
    }
    ReadAndDraw(pattern);
    DlogButtonTrack(-1, -1);
}

std::uint16_t DlogMgr::TrackInList(std::int16_t focus) {
    // A double click is two presses on one list: a press that follows one on the other list,
    // on the buttons or on nothing would otherwise choose, with one press, what that list
    // showed highlighted last.
    if (lastPress != focus) clickCount = kClickWindow;
    lastPress = focus;
    focusList = focus;
    ListPane& pane = focus == 0 ? filePane : dirPane;
    ListPane& other = focus == 0 ? dirPane : filePane;
    std::int16_t row = 0, col = 0, left = -1, right = 0;
    // The position is read anew on every pass: held on or beyond a frame line the entry
    // keeps moving, dragged over the entries the highlight follows the pointer.
    do {
        DlogMouseCell(row, col, left, right);
        pane.PressAt(row, col);
        if (!pane.CurrentShown()) {
            pane.Unhighlight(kNormal);
            other.DrawCurrent(kNormal);
            clickCount = kClickWindow;
        } else if (clickCount < kClickWindow) {
            return kReturnKey;
        }
        DrawSelection();
    } while (left);
    return 0;
}

std::uint16_t DlogMgr::HandlePress(std::int16_t row, std::int16_t col) {
    if (!filePane.Empty() && filePane.Contains(row, col)) return TrackInList(0);
    if (dirPane.Contains(row, col)) return TrackInList(1);
    lastPress = kNoList;
    if (row == buttonRow) {
        switch (DlogButtonTrack(col, row)) {
            case kConfirmButton: return kReturnKey;
            case kCancelButton: return kEscKey;
            default: return 0;
        }
    }
    console_.ConsoleBeep();
    return 0;
}

std::string DlogMgr::Finish(std::string result) {
    // The trailing "\" goes, except at a root.
    std::size_t n = startDir.size();
    if (n > 3) --n;
    files_.ChangeDir(startDir.substr(0, n));
    filePane.SetEntries({});
    dirPane.SetEntries({});
    DlogClose();
    return result;
}

std::string DlogMgr::DlogFileSelect(std::string_view pattern, std::string_view title) {
    DlogOpen(3, 5, 70, 22);
    console_.ConsoleLocate(7, 7);
    console_.ConsoleWriteLine(FitColumns(title, kLineWidth, false));
    DlogSetButtons(50, 21);
    startDir = dos_.GetCurDir(dos_.GetCurDrive());
    if (browsePath.empty()) browsePath = startDir;
    ReadAndDraw(pattern);
    mouse_.MouseShow();
    focusList = filePane.Empty() ? 1 : 0;
    lastPress = kNoList;
    DrawSelection();

    for (;;) {
        // Keys typed while the last one was handled are dropped.
        while (keys_.KeyPoll() != 0) {
        }
        clickCount = kClickWindow;
        std::uint16_t k = 0;
        do {
            k = keys_.KeyPoll();
            std::int16_t row = 0, col = 0, left = 0, right = 0;
            DlogMouseCell(row, col, left, right);
            if (left) {
                if (std::uint16_t pressed = HandlePress(row, col)) k = pressed;
                std::int16_t y = 0, x = 0;
                mouse_.MouseGetState(y, x, left, right);
                if (!left) clickCount = 0;
            }
            if (clickCount <= kClickWindow) ++clickCount;
        } while (k == 0);

        const int code = k >> 8;
        filePane.DrawCurrent(kNormal);
        dirPane.DrawCurrent(kNormal);
        switch (code) {
            case scan::Tab:
                if (!filePane.Empty()) focusList = static_cast<std::int16_t>(1 - focusList);
                break;
            case scan::Return:
            case scan::Space:
                if (focusList == 0) {
                    const ListEntry* entry = filePane.Current();
                    if (!entry || entry->kind != EntryKind::More)
                        return Finish(browsePath + (entry ? entry->name : std::string()));
                    console_.ConsoleBeep();
                    break;
                }
                EnterDirEntry(pattern);
                break;
            case scan::Esc:
                return Finish("");
            default:
                break;
        }
        MoveInList(code);
        DrawSelection();
    }
}

}  // namespace kald::dialog
