#include "dialog/dlog_mgr.h"

#include <algorithm>
#include <utility>

#include "base/charset.h"
#include "base/dos.h"
#include "base/sjis.h"

namespace kald::dialog {

namespace {

// A search that ends at once with one of these found nothing; any other code is DOS
// refusing to list the directory.
bool FoundNothing(std::uint16_t code) { return code == dos::kFileNotFound || code == dos::kNoMoreFiles; }

// Keeps the first kListRoom entries by name; gives how many went.
std::size_t KeepFirst(std::vector<ListEntry>& list) {
    if (list.size() <= DlogMgr::kListRoom) return 0;
    const std::size_t dropped = list.size() - DlogMgr::kListRoom;
    const auto room = static_cast<std::ptrdiff_t>(DlogMgr::kListRoom);
    std::nth_element(list.begin(), list.begin() + room, list.end(), NameBefore);
    list.resize(DlogMgr::kListRoom);
    return dropped;
}

ListEntry More(std::size_t dropped) { return {SJ("…ほか") + std::to_string(dropped) + SJ("件"), EntryKind::More}; }

std::string Quoted(const std::string& dosPath) { return "\"" + SjisForTerminal(dosPath) + "\""; }

}  // namespace

void DlogMgr::DlogReadDir(std::string_view path, std::string_view pattern) {
    const std::int16_t drives = dos_.GetDriveCount();
    const std::string base(path);
    // The lists grow with what each search finds, so a directory that changes while it is
    // read cannot hold more names than its lists have room for.
    std::vector<ListEntry> files;
    std::vector<ListEntry> dirs;
    std::int16_t attr = 0;
    for (std::string name = dos_.DirFindFirst(base + std::string(pattern), attr); !name.empty();
         name = dos_.DirFindNext(attr))
        if (!(attr & dos::kDirectory)) files.push_back({std::move(name), EntryKind::File});
    for (std::string name = dos_.DirFindFirst(base + "*.*", attr); !name.empty(); name = dos_.DirFindNext(attr))
        if ((attr & dos::kDirectory) && name != ".") dirs.push_back({std::move(name), EntryKind::Directory});
    const bool refused = !FoundNothing(dos_.FindFirstError()) && dos_.FindFirstError() != 0;

    const std::size_t filesDropped = KeepFirst(files);
    const std::size_t dirsDropped = KeepFirst(dirs);
    // A directory that can be entered but not read still has its way back and the drives.
    if (refused && base.size() > 3) dirs.push_back({"..", EntryKind::Directory});
    // Only letters with a drive behind them: choosing one without would end the program.
    for (std::int16_t number = 1; number <= drives; ++number)
        if (dos_.DriveExists(static_cast<std::int16_t>(number - 1)))
            dirs.push_back({std::string("[-") + static_cast<char>(64 + number) + "-]", EntryKind::Drive});
    SortByName(dirs, static_cast<int>(dirs.size()) - 1);
    SortByName(files, static_cast<int>(files.size()) - 1);

    if (filesDropped) {
        files.push_back(More(filesDropped));
        reasons_.Tell(Quoted(base) + ": " + std::to_string(kListRoom + filesDropped) +
                      " files; the list showed the first " + std::to_string(kListRoom) + " by name");
    }
    if (dirsDropped) {
        dirs.push_back(More(dirsDropped));
        reasons_.Tell(Quoted(base) + ": " + std::to_string(kListRoom + dirsDropped) +
                      " directories; the list showed the first " + std::to_string(kListRoom) + " by name");
    }
    if (refused) {
        reasons_.Tell(Quoted(base) +
                      ": the directory could not be listed; the list showed only its way up and the drives");
    }
    filePane.SetEntries(std::move(files));
    filePane.SetNotice(refused ? SJ("ディレクトリの一覧が拒否されました") : std::string());
    dirPane.SetEntries(std::move(dirs));
}

}  // namespace kald::dialog
