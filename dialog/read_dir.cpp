#include "dialog/dlog_mgr.h"

#include <algorithm>
#include <utility>

#include "base/dos.h"

namespace kald::dialog {

namespace {

// Byte by byte as unsigned values; a proper prefix is the smaller.
bool Greater(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x > y;
    }
    return a.size() > b.size();
}

}  // namespace

void DlogMgr::DlogReadDir(std::string_view path, std::string_view pattern) {
    const std::int16_t drives = dos_.GetDriveCount();
    const std::string base(path);
    // The lists grow with what each search finds, so a directory that changes while it is
    // read cannot hold more names than its lists have room for.
    fileList.clear();
    dirList.clear();
    std::int16_t attr = 0;
    for (std::string name = dos_.DirFindFirst(base + std::string(pattern), attr); !name.empty();
         name = dos_.DirFindNext(attr))
        if (!(attr & dos::kDirectory)) fileList.push_back(std::move(name));
    for (std::string name = dos_.DirFindFirst(base + "*.*", attr); !name.empty(); name = dos_.DirFindNext(attr))
        if ((attr & dos::kDirectory) && name != ".") dirList.push_back(std::move(name));
    // Only letters with a drive behind them: choosing one without would end the program.
    for (std::int16_t number = 1; number <= drives; ++number)
        if (dos_.DriveExists(static_cast<std::int16_t>(number - 1)))
            dirList.push_back(std::string("[-") + static_cast<char>(64 + number) + "-]");
    fileLast = static_cast<std::int16_t>(fileList.size()) - 1;
    dirLast = static_cast<std::int16_t>(dirList.size()) - 1;
    DlogSortList(dirList, dirLast);
    DlogSortList(fileList, fileLast);
}

void DlogMgr::DlogSortList(std::vector<std::string>& list, std::int16_t last) {
    // A Shell sort: the gap starts at half the number of entries and halves down to 1.
    for (int gap = (last + 1) / 2; gap >= 1; gap /= 2) {
        for (int i = gap; i <= last; ++i) {
            for (int j = i - gap; j >= 0 && Greater(list[static_cast<std::size_t>(j)], list[static_cast<std::size_t>(j + gap)]);
                 j -= gap)
                std::swap(list[static_cast<std::size_t>(j)], list[static_cast<std::size_t>(j + gap)]);
        }
    }
}

}  // namespace kald::dialog
