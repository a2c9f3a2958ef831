#pragma once
// The sends queued and not yet ended, kept in the state folder so that they outlive the
// server: a reload of the unit, a reboot or a kill starts them again, the one that was under
// way from its first byte and the rest in their order. The file is replaced whole (written
// beside it, flushed to the disk, renamed over it), so a kill at any moment leaves the old
// queue or the new one, never a part of either.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "serve/protocol.h"

namespace kald::serve {

// Where the server of this kald.toml (its absolute path) keeps its queue: a file of its own in
// the system unit's state folder ($STATE_DIRECTORY, /var/lib/kald), else the user's
// ($XDG_STATE_HOME/kald). Empty when neither is known.
std::filesystem::path KeptQueueFile(const std::string& config);

class QueueStore {
public:
    using Tell = std::function<void(const std::string&)>;
    // Reads what the file keeps; an empty file keeps nothing. tell hears what fails.
    QueueStore(std::filesystem::path file, Tell tell);

    // The machine's sends as kept, in their order.
    std::vector<QueueItem> Kept(const std::string& machine) const;
    // The highest number a kept send has, 0 for none: a new send is numbered above it.
    std::int64_t HighestId() const;
    // The machine's queue is this now; the file is written when that changes it. Machines
    // this server does not serve keep what the file has for them.
    void Keep(const std::string& machine, const std::vector<QueueItem>& items);

private:
    void Write();

    std::filesystem::path file_;
    Tell tell_;
    std::map<std::string, std::vector<QueueItem>> queues_;
};

}  // namespace kald::serve
