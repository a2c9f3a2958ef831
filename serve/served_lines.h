#pragma once
// The server's picture of its lines: for each machine, what its station last reported, the
// sends queued for it, and how it fares. The supervisor keeps it; whoever shows the lines
// (kald queue --list, a view of the shop) reads it and may be told of every change.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serve/protocol.h"

namespace kald::serve {

class ServedLines {
public:
    using Listener = std::function<void(const Line&)>;

    // Called after every change, with the line as it is now (for a line removed: as it was,
    // its state removed). The listener must not change the lines.
    void Listen(Listener listener) { listeners_.push_back(std::move(listener)); }

    const std::vector<Line>& All() const { return lines_; }
    const Line* Find(const std::string& name) const;

    void Add(const std::string& name);
    void Remove(const std::string& name);
    void SetState(const std::string& name, const LineState& state);
    // The line's state as it is now; down with since now and the reason given.
    void SetDown(const std::string& name, const std::string& since, const std::string& reason);
    void SetQueue(const std::string& name, std::vector<QueueItem> queue);
    void CountRestart(const std::string& name);

    // One line for systemd's status: "4 lines: 3 idle, 1 down".
    std::string Summary() const;

private:
    Line* Mutable(const std::string& name);
    void Changed(const Line& line) const;

    std::vector<Line> lines_;
    std::vector<Listener> listeners_;
};

}  // namespace kald::serve
