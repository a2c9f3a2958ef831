/*
 * Holds the machines' queues in one map, filled from the file once, at construction; after that
 * the file is written but not read again. Kept and HighestId answer from the map, while Keep
 * changes it and has Write put the whole of it on disk. With an empty path the map still works and
 * nothing touches the disk. The constructor may already call tell_, so it must hold something
 * callable.
 */
#include "serve/queue_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "host/journal_place.h"

namespace kald::serve {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {


// Writes the whole of text to fd; the errno of a refusal, 0 when all of it went.
int WriteAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

fs::path KeptQueueFile(const std::string& config) {
    // A server of another kald.toml may name its machines as this one does: its queue is its own.
    const std::string name = "serve-queue-" + Sha256Hex(config).substr(0, 16) + ".json";
    // systemd gives the unit's StateDirectory= as a list; the first is the unit's own.
    if (const char* unit = std::getenv("STATE_DIRECTORY"); unit && unit[0] == '/') {
        // From "/var/lib/kald:/var/lib/more" strcspn gives 13, so first is "/var/lib/kald";
        // without a colon it gives the whole length.
        const std::string first(unit, std::strcspn(unit, ":"));
        return fs::path(first) / name;
    }
    const fs::path state = host::StateFolder();
    return state.empty() ? fs::path() : state / name;
}

QueueStore::QueueStore(fs::path file, Tell tell) : file_(std::move(file)), tell_(std::move(tell)) {
    if (file_.empty()) return;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    // With exceptions off, broken JSON comes back as a discarded value, which is no object, so it
    // ends in the branch below.
    const json kept = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    if (!kept.is_object()) {
        tell_(file_.string() + " is not a queue the server wrote; it starts with none");
        return;
    }
    for (const auto& [machine, items] : kept.items()) {
        if (!items.is_array()) continue;
        for (const json& item : items) {
            // A null default makes a missing key fail its type test instead of throwing; only that
            // item is skipped, and the others keep their order.
            if (!item.is_object() || !item.value("id", json()).is_number_integer() ||
                !item.value("path", json()).is_string() || !item.value("name", json()).is_string())
                continue;
            queues_[machine].push_back({item["id"].get<std::int64_t>(), item["name"].get<std::string>(),
                                        item["path"].get<std::string>()});
        }
    }
}

std::vector<QueueItem> QueueStore::Kept(const std::string& machine) const {
    const auto it = queues_.find(machine);
    return it == queues_.end() ? std::vector<QueueItem>{} : it->second;
}

// Looks through every machine in the map, served or not: 4 and 9 under one and 7 under another
// give 9.
std::int64_t QueueStore::HighestId() const {
    std::int64_t highest = 0;
    for (const auto& [machine, items] : queues_)
        for (const QueueItem& item : items) highest = std::max(highest, item.id);
    return highest;
}

void QueueStore::Keep(const std::string& machine, const std::vector<QueueItem>& items) {
    const auto it = queues_.find(machine);
    // A machine not in the map counts as having an empty queue, so an empty list for it writes
    // nothing either.
    if (it == queues_.end() ? items.empty() : it->second == items) return;
    if (items.empty()) queues_.erase(machine);
    else queues_[machine] = items;
    Write();
}

void QueueStore::Write() {
    if (file_.empty()) return;
    json all = json::object();
    for (const auto& [machine, items] : queues_) {
        json list = json::array();
        for (const QueueItem& item : items) list.push_back({{"id", item.id}, {"name", item.name}, {"path", item.path}});
        all[machine] = list;
    }
    // By default dump throws on bytes that are not UTF-8, which a file name may hold; replace puts
    // U+FFFD in their place.
    const std::string text = all.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
    const fs::path folder = file_.parent_path(), temporary = file_.string() + ".new";
    std::error_code ec;
    if (fs::create_directories(folder, ec)) ::chmod(folder.c_str(), 0700);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int refused = fd < 0 ? errno : WriteAll(fd, text);
    // Flushed before the rename: otherwise a power cut could leave the final name on a file whose
    // bytes never reached the disk.
    if (fd >= 0 && !refused && ::fsync(fd) != 0) refused = errno;
    if (fd >= 0 && ::close(fd) != 0 && !refused && errno != EINTR) refused = errno;
    if (!refused && ::rename(temporary.c_str(), file_.c_str()) != 0) refused = errno;
    if (refused) {
        ::unlink(temporary.c_str());
        tell_("the queue cannot be kept in " + file_.string() + ": " + std::strerror(refused));
        return;
    }
    // The rename itself reaches the disk with the folder's entry.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace kald::serve
