/*
 * Removes the copies made for queued sends, one when its send has ended and the leftovers in a
 * sweep. Both go by folders: a copy's own folder must sit directly in kQueuedCopies, and the sweep
 * spares one that a queued path lies in or that was written lately.
 */
#include "serve/queued_copies.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/machine_folder.h"

namespace kald::serve {

namespace fs = std::filesystem;

namespace {

constexpr auto kQueuedCopyYoung = std::chrono::minutes(1);

}  // namespace

void DropQueuedCopy(const std::string& path) {
    const fs::path own = fs::path(path).parent_path();
    std::error_code ec;
    // Compares the folders themselves, not their spelling; an error, such as a folder already
    // gone, leaves the file alone.
    if (!fs::equivalent(own.parent_path(), kQueuedCopies, ec) || ec) return;
    fs::remove(path, ec);
    fs::remove(own, ec);  // only when nothing else is in it
}

void DropLeftoverCopies(const std::vector<QueueItem>& queued) {
    std::error_code ec;
    std::vector<fs::path> copies;
    // Collected first, so that nothing is removed while the iterator walks.
    for (auto it = fs::directory_iterator(kQueuedCopies, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        copies.push_back(it->path());
    const auto now = fs::file_time_type::clock::now();
    for (const fs::path& own : copies) {
        const bool still = std::any_of(queued.begin(), queued.end(), [&](const QueueItem& item) {
            std::error_code ignored;
            return fs::equivalent(fs::path(item.path).parent_path(), own, ignored);
        });
        std::error_code age;
        const auto written = fs::last_write_time(own, age);
        if (still || age || now - written < kQueuedCopyYoung) continue;
        std::error_code ignored;
        fs::remove_all(own, ignored);
    }
}

}  // namespace kald::serve
