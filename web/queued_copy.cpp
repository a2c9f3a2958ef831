/*
 * Makes a folder for each queued copy and later reads the restart block back out of that folder's
 * name. The two functions share no state but the form of the name, so a change to how one writes
 * it must be matched in the other.
 */
#include "web/queued_copy.h"

#include <atomic>
#include <chrono>

#include "base/machine_folder.h"

namespace kald::web {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFromBlock = "-N";

}  // namespace

std::optional<fs::path> QueuedCopyFile(const fs::path& folder, const std::string& name, const std::string& fromBlock,
                                       std::string* why) {
    // Two calls in the same clock tick still get different stamps; the clock tells apart the runs
    // of the process, as the counter starts again at 0.
    static std::atomic<std::uint64_t> counter{0};
    std::error_code ec;
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    std::string stamp = std::to_string(now) + "-" + std::to_string(counter++);
    // The block's own N is dropped because kFromBlock brings one: "N1020" adds "-N1020".
    if (!fromBlock.empty()) stamp += kFromBlock + fromBlock.substr(1);
    const fs::path own = folder / kQueuedCopies / stamp;
    fs::create_directories(own, ec);
    if (ec) {
        *why = "cannot make " + own.string() + ": " + ec.message();
        return std::nullopt;
    }
    return fs::absolute(own / name);
}

std::string QueuedCopyBlock(const fs::path& path) {
    const fs::path own = path.parent_path();
    if (own.parent_path().filename() != kQueuedCopies) return {};
    const std::string stamp = own.filename().string();
    const auto at = stamp.rfind(kFromBlock);
    // The stamp's own parts are parted by a "-" with no N after it.
    if (at == std::string::npos) return {};
    // The 2 is the length of kFromBlock. In "17-3-N1020" the mark is at 4 and the digits start at
    // 6.
    const std::string digits = stamp.substr(at + 2);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return {};
    return "N" + digits;
}

}  // namespace kald::web
