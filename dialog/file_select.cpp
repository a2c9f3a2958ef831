#include "dialog/dlog_mgr.h"

#include "base/poll_pass.h"
#include "base/scan_codes.h"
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

constexpr int kFileRows = 7;     // entries to a column of the file list
constexpr int kFileColumns = 3;  // columns of it shown at a time
constexpr int kDirRows = 7;
constexpr int kEntryWidth = 14;
constexpr int kLineWidth = 60;

const std::string& Entry(const std::vector<std::string>& list, int index) {
    static const std::string none;
    return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(index)] : none;
}

// A drive entry is "[-", the letter and "-]". A host directory may begin with "[" too; that
// one is entered like any other directory.
bool IsDriveEntry(const std::string& name) {
    return name.size() == 5 && name[0] == '[' && name[1] == '-' && name[2] >= 'A' && name[2] <= 'Z' &&
           name[3] == '-' && name[4] == ']';
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void DlogMgr::DrawEntryAt(int row, int col, const std::string& name, int colour) {
    console_.ConsoleLocate(row, col);
    mouse_.MouseHide();
    console_.ConsoleSetColor(colour);
    console_.ConsoleWriteGlyphsLine(FitColumns(name, kEntryWidth, true));
    mouse_.MouseShow();
}

void DlogMgr::DrawFileEntry(int index, int colour) {
    if (index < 0) return;
    const int column = index / kFileRows;
    if (column < fileFirstCol || column > fileFirstCol + kFileColumns - 1) return;
    DrawEntryAt(12 + index % kFileRows, 7 + kEntryWidth * (column - fileFirstCol), Entry(fileList, index), colour);
}

void DlogMgr::DrawDirEntry(int index, int colour) {
    if (index < dirFirstRow || index > dirFirstRow + kDirRows - 1) return;
    DrawEntryAt(12 + index - dirFirstRow, 53, Entry(dirList, index), colour);
}

void DlogMgr::DrawList(const util::Rect& box, int last, void (DlogMgr::*entry)(int, int)) {
    mouse_.MouseHide();
    console_.ConsoleSetColor(kNormal);
    util::DrawBox(console_, box);
    for (int i = 0; i <= last; ++i) (this->*entry)(i, kNormal);
    mouse_.MouseShow();
}

void DlogMgr::DrawFileList() { DrawList(fileRect, fileLast, &DlogMgr::DrawFileEntry); }

void DlogMgr::DrawDirList() { DrawList(dirRect, dirLast, &DlogMgr::DrawDirEntry); }

void DlogMgr::DrawSelection() {
    mouse_.MouseHide();
    console_.ConsoleSetColor(kNormal);
    console_.ConsoleLocate(9, 7);
    if (focusList == 0) {
        console_.ConsoleWriteGlyphsLine(FitColumns(browsePath + Entry(fileList, fileCur), kLineWidth, true));
        DrawDirEntry(dirCur, kNormal);
        DrawFileEntry(fileCur, kHighlight);
        fileShown = fileCur;
    } else {
        const std::string& name = Entry(dirList, dirCur);
        const std::string text = IsDriveEntry(name) ? name.substr(2, 1) + ":" : browsePath + name + "\\";
        console_.ConsoleWriteGlyphsLine(FitColumns(text, kLineWidth, true));
        DrawFileEntry(fileCur, kNormal);
        DrawDirEntry(dirCur, kHighlight);
        dirShown = dirCur;
    }
    mouse_.MouseShow();
}

void DlogMgr::ReadAndDraw(std::string_view pattern) {
    DlogReadDir(browsePath, pattern);
    fileFirstCol = 0;
    dirFirstRow = 0;
    DrawFileList();
    DrawDirList();
}

void DlogMgr::ClampAndScrollFileList() {
    if (fileCur > fileLast) fileCur = fileLast;
    else if (fileCur < 0) fileCur = 0;
    const std::int16_t column = static_cast<std::int16_t>(fileCur / kFileRows);
    if (column < fileFirstCol) {
        fileFirstCol = column;
        DrawFileList();
    } else if (column > fileFirstCol + kFileColumns - 1) {
        fileFirstCol = static_cast<std::int16_t>(column - (kFileColumns - 1));
        DrawFileList();
    }
}

void DlogMgr::ClampAndScrollDirList() {
    if (dirCur < 0) dirCur = 0;
    else if (dirCur > dirLast) dirCur = dirLast;
    if (dirFirstRow > dirCur) {
        dirFirstRow = dirCur;
        DrawDirList();
    } else if (dirCur >= dirFirstRow + kDirRows) {
        dirFirstRow = static_cast<std::int16_t>(dirCur - (kDirRows - 1));
        DrawDirList();
    }
}

void DlogMgr::JumpByLetter(int scan, std::int16_t& cur, std::int16_t last, const std::vector<std::string>& list) {
    const std::string ch = keys_.ScanToChar(static_cast<std::int16_t>(scan));
    if (ch.empty() || last < 0) return;
    // Host names keep their case; the key's legend is the upper-case letter, as DOS's names
    // were, so a name's first letter is compared in upper case.
    for (int i = cur + 1;; ++i) {
        if (i > last) i = 0;
        if (i == cur) return;
        const std::string& name = Entry(list, i);
        if (!name.empty() && AsciiUpper(name[0]) == ch[0]) {
            cur = static_cast<std::int16_t>(i);
            return;
        }
    }
}

void DlogMgr::MoveInList(int code) {
    if (focusList == 0) {
        switch (code) {
            case scan::Up: fileCur -= 1; break;
            case scan::Down: fileCur += 1; break;
            case scan::Left: fileCur -= kFileRows; break;
            case scan::Right: fileCur += kFileRows; break;
            default: JumpByLetter(code, fileCur, fileLast, fileList); break;
        }
        ClampAndScrollFileList();
    } else {
        switch (code) {
            case scan::Up: dirCur -= 1; break;
            case scan::Down: dirCur += 1; break;
            default: JumpByLetter(code, dirCur, dirLast, dirList); break;
        }
        ClampAndScrollDirList();
    }
}

void DlogMgr::EnterDirEntry(std::string_view pattern) {
    const std::string name = Entry(dirList, dirCur);
    if (IsDriveEntry(name)) {
        // "X:." makes DOS check the drive and changes nothing; the drive shows its own
        // current directory, which need not be its root.
        files_.ChangeDir(name.substr(2, 1) + ":.");
        browsePath = dos_.GetCurDir(static_cast<std::int16_t>(name[2] - 65));
    } else {
        browsePath += name;
        if (name == "..") {
            // DOS resolves the parent; that drive's current directory becomes it.
            files_.ChangeDir(browsePath);
            browsePath = dos_.GetCurDir(static_cast<std::int16_t>(browsePath[0] - 65));
        } else if (browsePath.size() > 3) {
            browsePath += "\\";
        }
    }
    fileCur = 0;
    dirCur = 0;
    ReadAndDraw(pattern);
    DlogButtonTrack(-1, -1);
}

std::uint16_t DlogMgr::HandlePress(std::int16_t row, std::int16_t col) {
    std::int16_t left = -1, right = 0;
    if (fileLast >= 0 && util::PointInRect(col, row, fileRect)) {
        focusList = 0;
        // The position is read anew on every pass: held on or beyond a frame line the entry
        // keeps moving, dragged over the entries the highlight follows the pointer.
        do {
            DlogMouseCell(row, col, left, right);
            if (col <= 6) fileCur -= kFileRows;
            else if (col >= 49) fileCur += kFileRows;
            else if (row <= 11) fileCur -= 1;
            else if (row >= 19) fileCur += 1;
            else fileCur = static_cast<std::int16_t>(((col - 7) / kEntryWidth + fileFirstCol) * kFileRows + row - 12);
            ClampAndScrollFileList();
            if (fileCur != fileShown) {
                DrawFileEntry(fileShown, kNormal);
                DrawDirEntry(dirCur, kNormal);
                clickCount = kClickWindow;
            } else if (clickCount < kClickWindow) {
                return kReturnKey;
            }
            DrawSelection();
        } while (left);
        return 0;
    }
    if (util::PointInRect(col, row, dirRect)) {
        focusList = 1;
        do {
            DlogMouseCell(row, col, left, right);
            if (row <= 11) dirCur -= 1;
            else if (row >= 19) dirCur += 1;
            else dirCur = static_cast<std::int16_t>(row - 12 + dirFirstRow);
            ClampAndScrollDirList();
            if (dirCur != dirShown) {
                DrawFileEntry(fileCur, kNormal);
                DrawDirEntry(dirShown, kNormal);
                clickCount = kClickWindow;
            } else if (clickCount < kClickWindow) {
                return kReturnKey;
            }
            DrawSelection();
        } while (left);
        return 0;
    }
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
    fileList.clear();
    dirList.clear();
    fileLast = -1;
    dirLast = -1;
    DlogClose();
    return result;
}

std::string DlogMgr::DlogFileSelect(std::string_view pattern, std::string_view title) {
    DlogOpen(3, 5, 70, 22);
    util::SetRect(fileRect, 5, 11, 50, 19);
    util::SetRect(dirRect, 51, 11, 68, 19);
    console_.ConsoleLocate(7, 7);
    console_.ConsoleWriteLine(FitColumns(title, kLineWidth, false));
    DlogSetButtons(50, 21);
    startDir = dos_.GetCurDir(dos_.GetCurDrive());
    if (browsePath.empty()) browsePath = startDir;
    ReadAndDraw(pattern);
    mouse_.MouseShow();
    fileCur = 0;
    dirCur = 0;
    fileShown = 0;
    dirShown = 0;
    focusList = fileLast < 0 ? 1 : 0;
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
        DrawFileEntry(fileCur, kNormal);
        DrawDirEntry(dirCur, kNormal);
        switch (code) {
            case scan::Tab:
                if (fileLast >= 0) focusList = static_cast<std::int16_t>(1 - focusList);
                break;
            case scan::Return:
            case scan::Space:
                if (focusList == 0) return Finish(browsePath + Entry(fileList, fileCur));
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
